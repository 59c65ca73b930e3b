// The test home fixture, the tool runs and the checks.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/failure.hpp"
#include "suite/build_system_directories.hpp"
#include "suite/fixture.hpp"
#include "suite/replay.hpp"
#include "suite/settings.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
// A failure is reported where the failed call stands, a position every public
// function here takes as a default argument: always in the test source.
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
    std::set<std::string> being_removed;  // by their owners, outside the lock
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

// Creates `relative` below `home` one level at a time, never `home` itself:
// should the run be abandoned meanwhile and the home removed, the creation
// fails instead of bringing back a home that no registry knows.
void make_directories_below(const fs::path& home, const fs::path& relative, const std::source_location& at) {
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

// A number for each tool run of the process, so that the files of the runs of
// one home never share a name.
std::atomic<std::uint64_t> tool_runs_made{0};

// The text of a stream as a message shows it; a stream that cannot be read
// back still gives a message.
std::string message_text(StreamText text) {
    try {
        return text.stream().excerpt(settings().tool_output_excerpt);
    } catch (const platform::IoError& error) {
        return "[the tool's output cannot be read back: " + error.diagnostic() + "]";
    }
}
}  // namespace

std::string_view tool_path() noexcept {
    const auto& chosen = settings().tool;
    return chosen ? std::string_view(*chosen) : std::string_view(ZORL_PATH);
}

void write_file(const fs::path& path, std::string_view bytes, std::source_location at) {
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

void make_directories(const fs::path& path, std::source_location at) {
    std::error_code error;
    fs::create_directories(path, error);
    succeed(error, at);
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
        registry.being_removed.insert(path_);
    }
    remove_home(path_);
    {
        std::lock_guard lock(registry.mutex);
        registry.being_removed.erase(path_);
    }
    registry.removals_done.notify_all();
}

std::string settings_json(std::string_view tool) {
    std::string forward(tool);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return R"({"env":{"ZORL":")" + forward + R"(","LIVE":")" + forward + R"( live"},"hooks":{}})";
}

TestHome make_test_home(std::source_location at) {
    const auto& build_system_temporary = settings().directories.temporary;
    const fs::path temp = build_system_temporary ? *build_system_temporary : platform::temporary_directory();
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
    make_directories_below(home->path(), fs::path(".claude") / "farspan" / "nestary", at);
    make_directories_below(home->path(), fs::path(".claude") / "farspan" / "status", at);
    make_directories_below(home->path(), fs::path(".claude") / "farspan" / "pulses", at);
    make_directories_below(home->path(), fs::path(".claude") / "farspan" / "logs_latest", at);
    write_file(claude / "settings.json", settings_json(tool_path()), at);
    write_file(claude / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})", at);
    return std::move(*home);
}

ToolCommand::ToolCommand(const TestHome& home) : recorder_(home.recorder()) {
    spec_.program = std::string(tool_path());
    spec_.environment.emplace_back("HOME", home.path());
    spec_.time_limit = settings().tool_time_limit;
    spec_.output.limit = settings().tool_output_limit;
    spec_.output.file_stem =
        (fs::path(home.path()) / ("tool-output-" + std::to_string(++tool_runs_made))).string();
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

ToolOutput::ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err)
    : status(exit_status), out_(std::move(out)), err_(std::move(err)) {}

namespace {
ToolOutput to_tool_output(platform::ProcessResult&& result) {
    return ToolOutput(result.exit_code, ToolStream(std::move(result.out), std::move(result.out_file)),
                      ToolStream(std::move(result.err), std::move(result.err_file)));
}

// The failure of a tool run that was killed at one of the suite's limits:
//   the tool run `zorl <arguments>` <what happened> and was killed with every
//   process it started; what it wrote until then:
//   stdout: <excerpt>
//   stderr: <excerpt>
[[noreturn]] void fail_killed(const platform::ProcessSpec& spec, std::string_view what, platform::ProcessResult&& result,
                              const std::source_location& at) {
    const ToolOutput written = to_tool_output(std::move(result));
    std::string message = "the tool run `zorl";
    for (const auto& argument : spec.arguments) {
        message += ' ';
        message += argument;
    }
    message += "` ";
    message += what;
    message += " and was killed with every process it started; what it wrote until then:\nstdout: ";
    message += message_text(written.stdout_text());
    message += "\nstderr: ";
    message += message_text(written.stderr_text());
    fail_test(std::move(message), at);
}

[[noreturn]] void fail_timed_out(const platform::ProcessSpec& spec, platform::ProcessResult&& result,
                                 const std::source_location& at) {
    const std::uint64_t seconds = settings().tool_timeout_seconds;
    fail_killed(spec, "did not finish within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"),
                std::move(result), at);
}

[[noreturn]] void fail_over_output_limit(const platform::ProcessSpec& spec, platform::ProcessResult&& result,
                                         const std::source_location& at) {
    const std::string stream = platform::stream_name(*result.over_output_limit);
    fail_killed(spec, "wrote more than " + byte_count_text(settings().tool_output_limit) + " on " + stream,
                std::move(result), at);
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
    if (result.over_output_limit) {
        fail_over_output_limit(spec, std::move(result), at);
    }
    return to_tool_output(std::move(result));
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

BackgroundTool::BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process,
                               ReplayRecorder* recorder, std::size_t run)
    : spec_(std::move(spec)), process_(std::move(process)), recorder_(recorder), run_(run) {}

BackgroundTool::BackgroundTool(BackgroundTool&& other) noexcept
    : spec_(std::move(other.spec_)), process_(std::move(other.process_)),
      recorder_(std::exchange(other.recorder_, nullptr)), run_(other.run_) {}

BackgroundTool::~BackgroundTool() {
    if (recorder_ != nullptr) {
        recorder_->run_abandoned(run_);
    }
}

ToolOutput BackgroundTool::wait(std::string_view context, std::source_location at) {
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

BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    if (command.spec().input) {
        fail_test("a tool started in the background reads the suite's own standard input; its command cannot give "
                  "input bytes",
                  at);
    }
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), true) : 0;
    try {
        auto process = platform::BackgroundProcess::start(command.spec());
        return BackgroundTool(command.spec(), std::move(process), recorder, run);
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
}

ToolOutput run_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    const auto fail = [&](const platform::IoError& error) {
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    };
    return run_recorded(command, fail, at);
}

ToolOutput run_tool_must_start(const ToolCommand& command, std::source_location at) {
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
    head_ += message_text(tail_);
    return std::move(head_);
}

bool contains(StreamText text, std::string_view literal, std::source_location at) {
    try {
        return text.stream().contains(literal);
    } catch (const platform::IoError& error) {
        fail_unexpected(error, at);
    }
}

void check(bool condition, std::string message, std::source_location at) {
    if (!condition) {
        fail_test(std::move(message), at);
    }
}

void check(bool condition, CheckMessage message, std::source_location at) {
    if (!condition) {
        fail_test(std::move(message).build(), at);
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
            // Within the time an interrupt gives its clean-up, so that what is
            // left is named here rather than in a general warning.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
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
            std::string unfinished;
            {
                // Homes their owners were removing when the registry closed; a
                // removal is quick, and the process must still end soon.
                std::unique_lock lock(registry.mutex);
                registry.removals_done.wait_until(lock, deadline,
                                                  [&registry] { return registry.being_removed.empty(); });
                for (const auto& path : registry.being_removed) {
                    unfinished += "warning: test home " + path + " may be left behind: its removal did not finish\n";
                }
            }
            if (!unfinished.empty()) {
                platform::write_stderr(unfinished);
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
        std::vector<KeptHome> newly_kept;
        {
            std::lock_guard lock(registry.mutex);
            for (; registry.kept_reported < registry.kept.size(); ++registry.kept_reported) {
                newly_kept.push_back(registry.kept[registry.kept_reported]);
            }
        }
        std::string lines;
        for (KeptHome& kept : newly_kept) {
            // Moved only now: no tool of the run works in it any more.
            if (const auto& outputs = settings().directories.outputs) {
                try {
                    kept.path = move_to_outputs(kept.path, kept.test, *outputs);
                } catch (const platform::IoError& error) {
                    lines += "warning: could not move the home of " + kept.test + " to " + *outputs + ": " +
                             error.diagnostic() + "\n";
                }
            }
            lines += "kept the home of " + kept.test + ": " + kept.path + "\n";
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

}  // namespace suite
