// The end-to-end tests of zorl, and the fixture they share.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/failure.hpp"
#include "suite/fixture.hpp"
#include "suite/replay.hpp"
#include "suite/settings.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
constexpr std::string_view source_file = "tests\\native_zorl.cpp";

runner::SourcePosition position(const std::source_location& at) { return {source_file, at.line(), at.column()}; }

struct LiveHome {
    std::string test;
    bool failed = false;  // its test failed; the home is on its way out
};

struct KeptHome {
    std::string test;
    std::string path;
};

// The test homes that exist right now, and those kept. When the process ends
// early the registry is closed: whoever closes it removes the homes in it that
// are not kept, and no home is made afterwards.
struct HomeRegistry {
    std::mutex mutex;
    std::condition_variable removals_done;
    std::map<std::string, LiveHome> live;
    std::vector<KeptHome> kept;
    std::size_t kept_reported = 0;     // how many of kept are named already
    std::size_t removals_running = 0;  // by owners, outside the lock
    bool closed = false;
};

HomeRegistry& home_registry() {
    // Never destroyed: the process may end early while static objects go.
    static auto* registry = new HomeRegistry;
    return *registry;
}

bool keeps(const LiveHome& home) {
    const KeepHomes keep = settings().keep_homes;
    return keep == KeepHomes::All || (keep == KeepHomes::Failed && home.failed);
}

// The home made by the test on this thread, while homes of failed tests are kept.
thread_local std::string home_of_this_test;

/// Fails the test. Its home is marked at once, so that a home kept for a
/// failed test is kept also when the run is abandoned before the home goes.
[[noreturn]] void fail_test(std::string message, const std::source_location& at) {
    if (!home_of_this_test.empty()) {
        HomeRegistry& registry = home_registry();
        std::lock_guard lock(registry.mutex);
        if (const auto home = registry.live.find(home_of_this_test); home != registry.live.end()) {
            home->second.failed = true;
        }
    }
    runner::fail(std::move(message), position(at));
}

[[noreturn]] void fail_unexpected(const platform::IoError& error, const std::source_location& at) {
    fail_test("an operation that had to succeed returned an error: " + error.diagnostic(), at);
}

void succeed(const std::error_code& error, const std::source_location& at) {
    if (error) {
        fail_unexpected(platform::IoError::from(error), at);
    }
}

// Removes a home with everything in it; a home that stays is named on
// standard error, straight to the console: the test's result is settled.
void remove_home(const std::string& path) noexcept {
    // Tried again after a moment: in an abandoned run a test thread may still
    // be writing into the home, and a killed tool may still hold files open
    // (Windows closes them only as the process goes).
    std::error_code error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error.clear();
        fs::remove_all(path, error);
        if (!error) {
            return;
        }
    }
    try {
        platform::write_stderr("warning: could not remove test home " + path + ": " +
                               platform::IoError::from(error).diagnostic() + "\n");
    } catch (...) {
        // Nowhere left to say it.
    }
}

std::string random_home_name() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += alphabet[pick(generator)];
    }
    return name;
}

void write_file(const fs::path& path, std::string_view bytes,
                const std::source_location& at = std::source_location::current()) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        fail_unexpected(platform::IoError::os(platform::last_os_error()), at);
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        fail_unexpected(platform::IoError::os(platform::last_os_error()), at);
    }
}

void make_directories(const fs::path& path, const std::source_location& at = std::source_location::current()) {
    std::error_code error;
    fs::create_directories(path, error);
    succeed(error, at);
}

// Creates `relative` below `home` one level at a time, never `home` itself:
// should the run be abandoned meanwhile and the home removed, the creation
// fails instead of bringing back a home that no registry knows.
void make_directories(const fs::path& home, const fs::path& relative,
                      const std::source_location& at = std::source_location::current()) {
    fs::path path = home;
    for (const auto& part : relative) {
        path /= part;
        std::error_code error;
        fs::create_directory(path, error);
        succeed(error, at);
    }
}

std::string equality_failure(std::string_view head, int observed, int expected) {
    std::string message(head);
    message += "\n  left: " + std::to_string(observed);
    message += "\n right: " + std::to_string(expected);
    return message;
}

bool contains(std::string_view text, std::string_view literal) { return text.find(literal) != std::string_view::npos; }

std::optional<std::string> decoded_if_invalid(const std::string& bytes) {
    if (platform::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return platform::lossy_utf8(bytes);
}
}  // namespace

std::string_view tool_path() noexcept {
    const auto& chosen = settings().tool;
    return chosen ? std::string_view(*chosen) : std::string_view(ZORL_PATH);
}

TestHome::TestHome(std::string path, std::string test)
    : path_(std::move(path)), test_(std::move(test)), unwinding_at_creation_(std::uncaught_exceptions()) {
    if (settings().keep_homes != KeepHomes::Never) {
        recorder_ = std::make_unique<ReplayRecorder>(test_, path_, std::string(tool_path()));
    }
}

TestHome::TestHome(TestHome&& other) noexcept
    : path_(std::exchange(other.path_, {})), test_(std::move(other.test_)), recorder_(std::move(other.recorder_)),
      unwinding_at_creation_(other.unwinding_at_creation_) {}

TestHome::~TestHome() {
    if (path_.empty()) {
        return;
    }
    if (home_of_this_test == path_) {
        home_of_this_test.clear();
    }
    // A home that may stay gets its replay first: a kept home is whole.
    if (recorder_) {
        recorder_->complete();
    }
    const bool failing = std::uncaught_exceptions() > unwinding_at_creation_;
    HomeRegistry& registry = home_registry();
    {
        std::lock_guard lock(registry.mutex);
        if (registry.closed) {
            return;  // the run is being abandoned, and that removes every home not kept
        }
        const auto live = registry.live.find(path_);
        if (live != registry.live.end()) {
            live->second.failed = live->second.failed || failing;
            if (keeps(live->second)) {
                registry.kept.push_back({std::move(live->second.test), path_});
                registry.live.erase(live);
                return;
            }
            registry.live.erase(live);
        }
        ++registry.removals_running;
    }
    remove_home(path_);
    {
        std::lock_guard lock(registry.mutex);
        --registry.removals_running;
    }
    registry.removals_done.notify_all();
}

std::string settings_json(std::string_view tool) {
    std::string forward(tool);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return R"({"env":{"ZORL":")" + forward + R"(","LIVE":")" + forward + R"( live"},"hooks":{}})";
}

TestHome make_test_home(std::source_location at) {
    const fs::path temp = platform::temporary_directory();
    HomeRegistry& registry = home_registry();
    constexpr int attempts = 65536;
    std::optional<TestHome> home;
    for (int attempt = 0; attempt < attempts && !home; ++attempt) {
        const fs::path candidate = temp / random_home_name();
        bool closed = false;
        std::optional<platform::IoError> error;
        {
            // Made and registered in one step, so that a home exists only
            // while the registry knows it.
            std::lock_guard lock(registry.mutex);
            closed = registry.closed;
            try {
                // Owner-only: the tool keeps messages and a listener token there.
                if (!closed && platform::create_private_directory(candidate.string())) {
                    const std::string test(runner::current_thread_name());
                    registry.live.emplace(candidate.string(), LiveHome{test, false});
                    home.emplace(TestHome(candidate.string(), test));
                    if (settings().keep_homes == KeepHomes::Failed) {
                        home_of_this_test = candidate.string();
                    }
                }
            } catch (const platform::IoError& failure) {
                error = failure;
            }
        }
        // Failed outside the lock: a failure marks the test's home in the registry.
        if (closed) {
            fail_test("the run is ending: no new test home is made", at);
        }
        if (error) {
            fail_unexpected(*error, at);
        }
    }
    if (!home) {
        fail_unexpected(platform::IoError::custom(platform::ErrorKind::AlreadyExists,
                                                  platform::quoted("too many temporary files exist: " + temp.string())),
                        at);
    }
    const fs::path claude = fs::path(home->path()) / ".claude";
    make_directories(home->path(), fs::path(".claude") / "farspan" / "nestary", at);
    make_directories(home->path(), fs::path(".claude") / "farspan" / "status", at);
    make_directories(home->path(), fs::path(".claude") / "farspan" / "pulses", at);
    make_directories(home->path(), fs::path(".claude") / "farspan" / "logs_latest", at);
    write_file(claude / "settings.json", settings_json(tool_path()), at);
    write_file(claude / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})", at);
    return std::move(*home);
}

ToolCommand::ToolCommand(const TestHome& home) : recorder_(home.recorder()) {
    spec_.program = std::string(tool_path());
    spec_.environment.emplace_back("HOME", home.path());
    spec_.time_limit = settings().tool_time_limit;
}

ToolCommand& ToolCommand::arg(std::string value) {
    spec_.arguments.push_back(std::move(value));
    return *this;
}

ToolCommand& ToolCommand::env_remove(std::string name) {
    spec_.environment.emplace_back(std::move(name), std::nullopt);
    return *this;
}

ToolCommand& ToolCommand::stdin_bytes(std::string bytes) {
    spec_.input = std::move(bytes);
    return *this;
}

ToolCommand tool_command(const TestHome& home) { return ToolCommand(home); }

ToolOutput::ToolOutput(std::optional<int> exit_status, std::string out, std::string err)
    : status(exit_status), stdout_bytes(std::move(out)), stderr_bytes(std::move(err)),
      stdout_decoded_(decoded_if_invalid(stdout_bytes)), stderr_decoded_(decoded_if_invalid(stderr_bytes)) {}

namespace {
ToolOutput to_tool_output(platform::ProcessResult&& result) {
    return ToolOutput(result.exit_code, std::move(result.out), std::move(result.err));
}

// The failure of a tool run that did not end within the limit. The message is
// built in one piece: the streams it shows can be large.
[[noreturn]] void fail_timed_out(const platform::ProcessSpec& spec, platform::ProcessResult&& result,
                                 const std::source_location& at) {
    const ToolOutput written = to_tool_output(std::move(result));
    std::string run = "zorl";
    for (const auto& argument : spec.arguments) {
        run += ' ';
        run += argument;
    }
    const std::uint64_t seconds = settings().tool_timeout_seconds;
    const std::string limit = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    constexpr std::string_view head = "the tool run `";
    constexpr std::string_view middle = "` did not finish within ";
    constexpr std::string_view tail = " and was killed with every process it started; what it wrote until then:\nstdout: ";
    constexpr std::string_view between_streams = "\nstderr: ";
    const std::string& out = written.stdout_text().str();
    const std::string& err = written.stderr_text().str();
    std::string message;
    message.reserve(head.size() + run.size() + middle.size() + limit.size() + tail.size() + out.size() +
                    between_streams.size() + err.size());
    message.append(head).append(run).append(middle).append(limit).append(tail).append(out);
    message.append(between_streams).append(err);
    fail_test(std::move(message), at);
}

// A finished run as a ToolOutput, recorded for the replay first; a run that
// timed out fails the test.
ToolOutput finished_run(const platform::ProcessSpec& spec, platform::ProcessResult&& result, ReplayRecorder* recorder,
                        std::size_t run, const std::source_location& at) {
    if (recorder != nullptr) {
        recorder->end_run(run, result);
    }
    if (result.timed_out) {
        fail_timed_out(spec, std::move(result), at);
    }
    return to_tool_output(std::move(result));
}

/// A tool process started without waiting; killed if the test ends first.
class BackgroundTool {
public:
    BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process, ReplayRecorder* recorder,
                   std::size_t run)
        : spec_(std::move(spec)), process_(std::move(process)), recorder_(recorder), run_(run) {}
    BackgroundTool(BackgroundTool&& other) noexcept
        : spec_(std::move(other.spec_)), process_(std::move(other.process_)),
          recorder_(std::exchange(other.recorder_, nullptr)), run_(other.run_) {}
    BackgroundTool& operator=(BackgroundTool&&) = delete;
    ~BackgroundTool() {
        if (recorder_ != nullptr) {
            recorder_->run_abandoned(run_);
        }
    }

    ToolOutput wait(std::string_view context, std::source_location at = std::source_location::current()) {
        ReplayRecorder* const recorder = std::exchange(recorder_, nullptr);
        platform::ProcessResult result;
        try {
            result = process_.wait();
        } catch (const platform::IoError& error) {
            if (recorder != nullptr) {
                recorder->wait_failed(run_, error);
            }
            fail_test(std::string(context) + ": " + error.diagnostic(), at);
        }
        return finished_run(spec_, std::move(result), recorder, run_, at);
    }

private:
    platform::ProcessSpec spec_;
    platform::BackgroundProcess process_;
    ReplayRecorder* recorder_;  // null once waited for, or when nothing is recorded
    std::size_t run_;
};

/// Starts the tool in the background; a start failure fails the test with
/// "<context>: <error>".
BackgroundTool start_background_tool(const TestHome& home, std::initializer_list<std::string_view> arguments,
                                     std::string_view context,
                                     std::source_location at = std::source_location::current()) {
    platform::ProcessSpec spec;
    spec.program = std::string(tool_path());
    for (const auto argument : arguments) {
        spec.arguments.emplace_back(argument);
    }
    spec.environment.emplace_back("HOME", home.path());
    spec.time_limit = settings().tool_time_limit;
    ReplayRecorder* const recorder = home.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(spec, true) : 0;
    try {
        auto process = platform::BackgroundProcess::start(spec);
        return BackgroundTool(std::move(spec), std::move(process), recorder, run);
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
}

/// Runs a command to its end, recorded for the replay; a start failure is
/// recorded and handed to `fail`.
template <typename Fail>
ToolOutput run_recorded(const ToolCommand& command, Fail&& fail, const std::source_location& at) {
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), false) : 0;
    platform::ProcessResult result;
    try {
        result = platform::run_process(command.spec());
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        fail(error);
    }
    return finished_run(command.spec(), std::move(result), recorder, run, at);
}
}  // namespace

ToolOutput run_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    const auto fail = [&](const platform::IoError& error) {
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    };
    return run_recorded(command, fail, at);
}

ToolOutput run_tool_checked(const ToolCommand& command, std::source_location at) {
    return run_recorded(command, [&](const platform::IoError& error) { fail_unexpected(error, at); }, at);
}

void run_tool_ignoring_outcome(const ToolCommand& command) noexcept {
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), false) : 0;
    try {
        const auto result = platform::run_process(command.spec());
        if (recorder != nullptr) {
            recorder->end_run(run, result);
        }
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
    } catch (...) {
        // Clean-up runs may fail in any way.
    }
}

void check_equal(int observed, int expected, std::string_view text, std::source_location at) {
    if (observed != expected) {
        fail_test(equality_failure("assertion `left == right` failed: " + std::string(text), observed, expected), at);
    }
}

void check_equal(int observed, int expected, std::source_location at) {
    if (observed != expected) {
        fail_test(equality_failure("assertion `left == right` failed", observed, expected), at);
    }
}

std::string CheckMessage::build() && {
    const std::string& tail = tail_.str();
    head_.reserve(head_.size() + tail.size());
    head_ += tail;
    return std::move(head_);
}

void check(bool condition, std::string message, std::source_location at) {
    if (!condition) {
        fail_test(std::move(message), at);
    }
}

void check(bool condition, CheckMessage message, std::source_location at) {
    if (!condition) {
        runner::fail(std::move(message).build(), position(at));
    }
}

void check_bare(bool condition, std::string_view expression, std::source_location at) {
    if (!condition) {
        fail_test("assertion failed: " + std::string(expression), at);
    }
}

bool run_is_abandoned() noexcept {
    HomeRegistry& registry = home_registry();
    try {
        std::lock_guard lock(registry.mutex);
        return registry.closed;
    } catch (...) {
        return true;  // the lock could not be taken: assume the worst
    }
}

void abandon_running_tests() noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [] {
            HomeRegistry& registry = home_registry();
            std::map<std::string, LiveHome> homes;
            {
                std::lock_guard lock(registry.mutex);
                registry.closed = true;
                homes.swap(registry.live);
                // A test still running has not failed: under `failed` its home goes.
                for (auto home = homes.begin(); home != homes.end();) {
                    if (keeps(home->second)) {
                        registry.kept.push_back({std::move(home->second.test), home->first});
                        home = homes.erase(home);
                    } else {
                        ++home;
                    }
                }
            }
            platform::kill_live_children();
            for (const auto& [path, home] : homes) {
                remove_home(path);
            }
            {
                // Homes their owners were removing when the registry closed; a
                // removal is quick, and the process must still end soon.
                std::unique_lock lock(registry.mutex);
                registry.removals_done.wait_for(lock, std::chrono::seconds(1),
                                                [&registry] { return registry.removals_running == 0; });
            }
            report_kept_homes();
        });
    } catch (...) {
        // Ending anyway: what could not be cleaned stays.
    }
}

void report_kept_homes() noexcept {
    try {
        HomeRegistry& registry = home_registry();
        std::string lines;
        {
            std::lock_guard lock(registry.mutex);
            for (; registry.kept_reported < registry.kept.size(); ++registry.kept_reported) {
                const KeptHome& kept = registry.kept[registry.kept_reported];
                lines += "kept the home of " + kept.test + ": " + kept.path + "\n";
            }
        }
        if (!lines.empty()) {
            platform::write_stderr(lines);
        }
    } catch (...) {
        // Nowhere left to say it.
    }
}

void pause(const TestHome& home, std::chrono::milliseconds duration) {
    if (ReplayRecorder* const recorder = home.recorder()) {
        recorder->paused(duration);
    }
    std::this_thread::sleep_for(duration);
}

namespace {
/// The resolution-error check: exit code 1 and the resolution text on standard error.
void check_resolution_error(const ToolOutput& output, std::string_view subject, std::string_view message,
                            std::source_location at = std::source_location::current()) {
    check_equal(output.code(), 1, std::string(subject) + " should exit 1 when resolution fails", at);
    const auto err = output.stderr_text();
    check(contains(err, "Could not determine your perch"), std::string(message) + err, at);
}

/// The usage-error check: none of the tokens on standard error.
void check_no_usage_error(const ToolOutput& output, std::initializer_list<std::string_view> tokens,
                          std::string_view message, std::source_location at = std::source_location::current()) {
    const auto err = output.stderr_text();
    for (const auto token : tokens) {
        check(!contains(err, token), std::string(message) + err, at);
    }
}

bool path_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}
}  // namespace

// ---- Perch lifecycle ----

void native_list_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("list"), "failed to run zorl list");
    check_equal(output.code(), 0, "list empty should exit 0");
    check(output.stdout_bytes.empty(), "list empty stdout should be empty");
    const auto err = output.stderr_text();
    check(contains(err, "No zorls."), "list_empty stderr should contain 'No zorls.', got: " + err);
}

void native_setup() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("setup").arg("testid"), "failed to run zorl setup testid");
    check_equal(output.code(), 0, "setup should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "READY:testid"), "setup stderr should contain 'READY:testid', got: " + err);
    check_bare(path_exists(fs::path(home.path()) / ".claude/farspan/nestary/testid/ready"),
               R"(home.path().join(".claude/farspan/nestary/testid/ready").exists())");
}

void native_stop_nonexistent() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("stop").arg("nosuchid"), "failed to run zorl stop nosuchid");
    const auto err = output.stderr_text();
    check(contains(err, "STOPPED:nosuchid"), "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: " + err);
}

void native_stop_all() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("stop").arg("--all"), "failed to run zorl stop --all");
    check_equal(output.code(), 0, "stop --all should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "STOPPED:all"), "stop_all stderr should contain 'STOPPED:all', got: " + err);
}

// ---- Session bookkeeping, empty home ----

void native_cleanup_session_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("cleanup-session"), "failed to run zorl cleanup-session");
    check_equal(output.code(), 0, "cleanup-session empty should exit 0");
}

void native_session_resume_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("session-resume"), "failed to run zorl session-resume");
    check_equal(output.code(), 0, "session-resume empty should exit 0");
}

// ---- Delivery and reply ----

void native_deliver() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("recvr"), "setup recvr failed");
    const auto output = run_tool(tool_command(home).arg("deliver").arg("recvr").arg("senderid").stdin_bytes("hello world\n"),
                                 "deliver failed");
    check_equal(output.code(), 0, "deliver should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:recvr"), "deliver stderr should contain 'SENT:recvr', got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("recvr"));
}

void native_deliver_no_target() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("deliver").arg("nosuchid").arg("fromid").stdin_bytes("msg\n"),
                                 "deliver_no_target failed");
    check_equal(output.code(), 1, "deliver to nonexistent should exit 1");
    const auto err = output.stderr_text();
    check(contains(err, "NO_PERCH:nosuchid"),
          "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: " + err);
}

void native_reply() {
    const auto home = make_test_home();
    run_tool_checked(tool_command(home).arg("setup").arg("replier"));
    run_tool_checked(tool_command(home).arg("setup").arg("target"));
    run_tool_checked(tool_command(home).arg("deliver").arg("replier").arg("target").stdin_bytes("original message\n"));
    const auto output =
        run_tool(tool_command(home).arg("reply").arg("target").arg("replier").stdin_bytes("reply body\n"), "reply failed");
    const auto err = output.stderr_text();
    check(contains(err, "REPLIED:") || contains(err, "NO_MESSAGES:"),
          "reply stderr should contain REPLIED or NO_MESSAGES, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("replier"));
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("target"));
}

// ---- Session bookkeeping with perches laid out by hand ----

void native_session_resume_skip_worker() {
    const auto home = make_test_home();
    const fs::path nestary = fs::path(home.path()) / ".claude/farspan/nestary";
    make_directories(nestary / "testbird/inbox");
    write_file(nestary / "testbird/ready", "");
    write_file(nestary / "testbird/info.json",
               R"({"zorl_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})");
    make_directories(nestary / "testbird-w1/inbox");
    write_file(nestary / "testbird-w1/ready", "");
    write_file(nestary / "testbird-w1/info.json",
               R"({"zorl_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})");
    const auto output =
        run_tool(tool_command(home).arg("session-resume").stdin_bytes(""), "failed to run zorl session-resume");
    const auto out = output.stdout_text();
    check(contains(out, "testbird"), "session-resume should include normal perch 'testbird', got: " + out);
    check(!contains(out, "testbird-w1"), "session-resume should NOT include worker perch 'testbird-w1', got: " + out);
}

// ---- Transport ----

void native_poll_and_deliver() {
    const auto home = make_test_home();
    auto poll = start_background_tool(home, {"poll", "p2ptest", "--setup"}, "failed to spawn poll");
    pause(home, std::chrono::milliseconds(500));
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("p2ptest").arg("sender").stdin_bytes("hello via tcp\n"), "deliver failed");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:p2ptest"), "deliver should confirm SENT:p2ptest, got: " + err);
    const auto received = poll.wait("failed to wait for poll");
    const auto out = received.stdout_text();
    check(contains(out, "hello via tcp"), "poll should have received the message, got stdout: " + out);
}

void native_spool_fallback() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("spooltest"), "setup spooltest failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("spooltest").arg("sender2").stdin_bytes("spooled message\n"),
        "deliver to spooltest failed");
    check_equal(output.code(), 0);
    auto poll = start_background_tool(home, {"poll", "spooltest"}, "failed to spawn poll for spool test");
    const auto received = poll.wait("failed to wait for poll spool");
    const auto out = received.stdout_text();
    check(contains(out, "spooled message") || contains(out, "__REPLY_TO__:sender2"),
          "poll should have received the spooled message, got stdout: " + out);
}

// ---- Identity resolution ----

void native_deliver_without_from_arg_resolution_error() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("targetid"), "setup failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("targetid").env_remove("ZORL_SESSION_ID").stdin_bytes("test message\n"),
        "deliver without from failed");
    check_resolution_error(output, "deliver without from",
                           "deliver without from stderr should contain resolution error, got: ");
    const auto err = output.stderr_text();
    check(contains(err, "zorl send"), "error should contain command hint, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("targetid"));
}

void native_deliver_with_both_args_backward_compat() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("recvbc"), "setup failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("recvbc").arg("frombc").stdin_bytes("compat test\n"),
        "deliver with both args failed");
    check_equal(output.code(), 0, "deliver with both args should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:recvbc"), "deliver with both args should succeed, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("recvbc"));
}

void native_reply_without_my_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("reply").arg("sometarget").env_remove("ZORL_SESSION_ID").stdin_bytes("reply body\n"),
        "reply without my_id failed");
    check_resolution_error(output, "reply without my_id", "reply without my_id should show resolution error, got: ");
}

void native_send_without_from_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("send").arg("sometarget").env_remove("ZORL_SESSION_ID").stdin_bytes("send body\n"),
        "send without from failed");
    check_resolution_error(output, "send without from", "send without from should show resolution error, got: ");
}

void native_reboot_without_id_resolution_error() {
    const auto home = make_test_home();
    const auto output =
        run_tool(tool_command(home).arg("reboot").env_remove("ZORL_SESSION_ID"), "reboot without id failed");
    check_resolution_error(output, "reboot without id", "reboot without id should show resolution error, got: ");
}

// ---- Live mode ----

void native_live_commune_without_self_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("live").arg("commune").arg("hello").env_remove("ZORL_SESSION_ID").stdin_bytes("world"),
        "commune without self_id failed");
    check_no_usage_error(output, {"Usage:", "usage:"},
                         "commune without self_id should not produce argument-parser usage error, got: ");
}

void native_live_commune_with_explicit_id() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("communer"), "setup failed");
    const auto output = run_tool(tool_command(home)
                                     .arg("live")
                                     .arg("commune")
                                     .arg("communer")
                                     .env_remove("ZORL_SESSION_ID")
                                     .stdin_bytes("my commune message"),
                                 "commune with explicit id failed");
    check_no_usage_error(output, {"Usage:"}, "commune with explicit id should not produce usage error, got: ");
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("communer"));
}

void native_live_psyche_download_without_self_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("live").arg("psyche-download").env_remove("ZORL_SESSION_ID"),
                                 "psyche-download without self_id failed");
    check_resolution_error(output, "psyche-download without self_id",
                           "psyche-download without self_id should show resolution error, got: ");
    check_no_usage_error(output, {"Usage:"}, "psyche-download should not show argument-parser usage error, got: ");
}

void native_live_signoff_with_true_as_first_arg() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("live").arg("signoff").arg("true").env_remove("ZORL_SESSION_ID"), "signoff true failed");
    check_resolution_error(output, "signoff true", "signoff true should attempt resolution and show error, got: ");
    check_no_usage_error(output, {"Usage:"}, "signoff true should not show argument-parser usage error, got: ");
}

}  // namespace suite
