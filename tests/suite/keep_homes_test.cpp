// NATIVE_ZORL_KEEP_HOMES, with the suite run against the scripted fake tool:
// which homes stay, what a kept home holds, that its replay script makes the
// same tool runs again, and what an unusable value does.
#include "tests/file_contents.hpp"
#include "tests/suite/fake_log.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_processes.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "replay_script.hpp"
#include "scratch_directory.hpp"
#include "suite/tool_stream.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;
using system_expectations::windows;

namespace {

constexpr std::string_view session = "suite-session";
const std::string suite_input = "suite stdin\n";

// What the fake tool does for the tests these cases run, when a case does not say otherwise.
constexpr std::string_view passing_runs = R"(list | stderr No zorls.\n
setup testid | stderr READY:testid\n | file .claude/farspan/nestary/testid/ready
stop --all | stderr STOPPED:all\n
)";

using test_files::read_file;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Thread ids and durations vary from run to run; nothing else may.
std::string normalised(std::string text) {
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
    return std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
}

// A scratch directory for one run of the suite: the fake's script, its logs,
// and an empty directory for the test homes.
class SuiteScratch {
public:
    explicit SuiteScratch(std::string_view script) : temporary_(scratch_.path() / "tmp") {
        fs::create_directory(temporary_);
        std::ofstream(scratch_.path() / "script", std::ios::binary) << script << "\n" << passing_runs;
    }
    const fs::path& path() const noexcept { return scratch_.path(); }
    const fs::path& temporary() const noexcept { return temporary_; }

    std::vector<fs::path> homes() const {
        std::vector<fs::path> homes;
        for (const auto& entry : fs::directory_iterator(temporary_)) {
            homes.push_back(entry.path());
        }
        std::sort(homes.begin(), homes.end());
        return homes;
    }

    /// The environment the fake needs, for the suite and for a replay alike.
    std::vector<std::pair<std::string, std::optional<std::string>>> fake_environment(const std::string& log) const {
        return {{"FAKE_ZORL_SCRIPT", (path() / "script").string()},
                {"FAKE_ZORL_LOG", (path() / log).string()},
                {"FAKE_ZORL_PIDS", (path() / "pids").string()},
                {"ZORL_SESSION_ID", std::string(session)}};
    }

private:
    ScratchDirectory scratch_;
    fs::path temporary_;
};

// Runs the suite, under `wrapper` (a program and its arguments) when one is given.
platform::ProcessResult run_suite(const SuiteScratch& scratch, std::vector<std::string> arguments,
                                  std::optional<std::string> keep_homes, bool unstable_options = false,
                                  std::vector<std::string> wrapper = {},
                                  std::vector<std::pair<std::string, std::optional<std::string>>> settings = {}) {
    platform::ProcessSpec spec;
    spec.program = test_programs::native_zorl_fake;
    spec.arguments = std::move(arguments);
    if (!wrapper.empty()) {
        spec.arguments.insert(spec.arguments.begin(), spec.program);
        spec.arguments.insert(spec.arguments.begin(), wrapper.begin() + 1, wrapper.end());
        spec.program = wrapper.front();
    }
    spec.environment = scratch.fake_environment("log");
    for (const auto* name : {"TMPDIR", "TMP", "TEMP"}) {
        spec.environment.emplace_back(name, scratch.temporary().string());
    }
    // The report must not depend on how the developer's shell is set up.
    for (const auto* name : {"BACKTRACE", "TEST_THREADS", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                             "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TOOLCHAIN_BOOTSTRAP", "MIN_STACK",
                             "NATIVE_ZORL_TOOL_TIMEOUT", "NATIVE_ZORL_TOOL", "NATIVE_ZORL_TOOL_OUTPUT_LIMIT",
                             "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT"}) {
        spec.environment.emplace_back(name, std::nullopt);
    }
    spec.environment.emplace_back("NATIVE_ZORL_KEEP_HOMES", std::move(keep_homes));
    if (unstable_options) {
        spec.environment.emplace_back("TOOLCHAIN_BOOTSTRAP", "1");
    }
    if (!wrapper.empty()) {
        // In a sanitizer build: the leak checker cannot work under a tracer.
        spec.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    }
    spec.environment.insert(spec.environment.end(), settings.begin(), settings.end());
    spec.input = suite_input;
    spec.time_limit = std::chrono::seconds(60);
    return platform::run_process(spec);
}

// Runs a kept home's replay script, for this system's shell, into `work`.
platform::ProcessResult run_replay(const SuiteScratch& scratch, const fs::path& home, const fs::path& work) {
    platform::ProcessSpec spec = replay_script::run_of(home, work);
    spec.environment = scratch.fake_environment("replay-log");
    spec.input = suite_input;
    return platform::run_process(spec);
}

using fake_log::escape;

std::string sorted_lines(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& line : lines) {
        sorted += line;
    }
    return sorted;
}

// Everything below `root`, one line each in path order: "dir/" or
// "file = <bytes>". The scripts' text is left out: the tests run them; and
// the page's: KeptHomePage reads it back.
std::string tree(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            lines.push_back(relative + "/\n");
        } else if (relative == "replay/replay.sh" || relative == "replay/replay.cmd" || relative == "replay/index.html") {
            lines.push_back(relative + "\n");
        } else {
            lines.push_back(relative + " = " + escape(read_file(entry.path())) + "\n");
        }
    }
    std::string text;
    for (const auto& line : lines) {
        text += line;
    }
    return sorted_lines(text);
}

// The home's tree as make_test_home leaves it, at `prefix`.
std::string fixture_tree(const std::string& prefix) {
    const std::string tool = test_programs::fake_zorl;
    return prefix + ".claude/\n" + prefix + ".claude/LIVE_AGENT_IDS.json = {\"ids\":[],\"last_used\":\"\"}\n" +
           prefix + ".claude/farspan/\n" + prefix + ".claude/farspan/logs_latest/\n" + prefix +
           ".claude/farspan/nestary/\n" + prefix + ".claude/farspan/pulses/\n" + prefix + ".claude/farspan/status/\n" +
           prefix + ".claude/settings.json = {\"env\":{\"ZORL\":\"" + tool + "\",\"LIVE\":\"" + tool +
           " live\"},\"hooks\":{}}\n";
}

// The fake's log with "<home>" for the home's path. A snapshot of the home
// leaves out the replay the suite keeps there.
std::string tool_runs(const fs::path& log, const fs::path& home) {
    std::istringstream lines(read_file(log));
    std::string runs;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  replay/")) {
            runs += replace_all(line, home.string(), "<home>") + "\n";
        }
    }
    return runs;
}

TEST(KeepHomes, AFailedTestKeepsExactlyItsHomeWithWhatEachToolRunWasGivenAndGaveBack) {
    const SuiteScratch scratch(R"(setup recvr | stderr READY:recvr\n | dir .claude/farspan/nestary/recvr
deliver recvr senderid | exit 2 | stdout queued \xff\x00 m1\n | stderr SENT:recvr\n | file .claude/farspan/nestary/recvr/inbox/m1)");
    const std::vector<std::string> arguments = {"--exact", "native_deliver", "native_list_empty", "--test-threads", "2"};
    const auto unkept = run_suite(scratch, arguments, std::nullopt);
    ASSERT_EQ(scratch.homes(), std::vector<fs::path>{});
    fs::remove(scratch.path() / "log");

    const auto run = run_suite(scratch, arguments, "failed");

    // The report is the same with or without the setting.
    std::vector<std::string> report_lines[2];
    for (int i = 0; i < 2; ++i) {
        std::istringstream lines(normalised((i == 0 ? unkept : run).out));
        for (std::string line; std::getline(lines, line);) {
            report_lines[i].push_back(line);
        }
        // The two tests finish in either order.
        std::sort(report_lines[i].begin(), report_lines[i].end());
    }
    EXPECT_EQ(report_lines[1], report_lines[0]);
    EXPECT_NE(run.out.find("test native_deliver ... FAILED\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exit_code, 101);
    const auto homes = scratch.homes();
    ASSERT_EQ(homes.size(), 1u);
    const fs::path& home = homes.front();
    EXPECT_EQ(run.err, "kept the home of native_deliver: " + home.string() + "\n");
    // The kept home's page says why its test failed, and where, as the
    // console's report does.
    {
        const std::string page = read_file(home / "replay" / "index.html");
        const std::string panicked = "panicked at ";
        const auto at = run.out.find(panicked);
        ASSERT_NE(at, std::string::npos) << run.out;
        const auto position_end = run.out.find(":\n", at);
        const std::string position = run.out.substr(at + panicked.size(), position_end - at - panicked.size());
        const std::string first_line =
            run.out.substr(position_end + 2, run.out.find('\n', position_end + 2) - position_end - 2);
        EXPECT_NE(page.find("<h2>Failure</h2><p class=\"where\">at <code>" + position +
                            "</code></p><pre class=\"failure\">\n" + first_line + "\n"),
                  std::string::npos)
            << page.substr(0, 3000);
    }

    // What the fake tool got, as it logged it, in this home.
    std::string runs_here;
    std::istringstream log(tool_runs(scratch.path() / "log", home));
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("<home>\t")) {
            runs_here += line + "\n";
        }
    }
    EXPECT_EQ(runs_here,
              "<home>\tsetup recvr | session=suite-session | stdin=\n"
              "<home>\tdeliver recvr senderid | session=suite-session | stdin=hello world\\n\n");
    // The tool's tree, the home before the first run, and both runs: the
    // failed check ended the test before its `stop`.
    const std::string set_home = "set HOME=" + escape(home.string()) + "\\n";
    EXPECT_EQ(tree(home), sorted_lines(fixture_tree("") +
                              ".claude/farspan/nestary/recvr/\n"
                              ".claude/farspan/nestary/recvr/inbox/\n"
                              ".claude/farspan/nestary/recvr/inbox/m1 = \n"
                              "replay/\n"
                              "replay/01/\n"
                              "replay/01/arguments = setup\\nrecvr\\n\n"
                              "replay/01/environment = " + set_home + "\n"
                              "replay/01/exit-code = 0\\n\n"
                              "replay/01/mode = foreground\\n\n"
                              "replay/01/stderr = READY:recvr\\n\n"
                              "replay/01/stdin = \n"
                              "replay/01/stdout = \n"
                              "replay/02/\n"
                              "replay/02/arguments = deliver\\nrecvr\\nsenderid\\n\n"
                              "replay/02/environment = " + set_home + "\n"
                              "replay/02/exit-code = 2\\n\n"
                              "replay/02/mode = foreground\\n\n"
                              "replay/02/stderr = SENT:recvr\\n\n"
                              "replay/02/stdin = hello world\\n\n"
                              "replay/02/stdout = queued \\xff\\x00 m1\\n\n"
                              "replay/initial-home/\n" +
                              fixture_tree("replay/initial-home/") +
                              "replay/index.html\n"
                              "replay/replay.cmd\n"
                              "replay/replay.sh\n"));
}

struct ReplayCase {
    std::string label;
    std::string_view test;
    std::string_view script;
    std::chrono::milliseconds at_least{0};  ///< the replay's shortest duration
};

// The script makes each test fail, so that its home is kept.
const ReplayCase replay_cases[] = {
    // A background poll, the pause, a deliver beside it, then the wait.
    {"background_run_waited_for", "native_poll_and_deliver",
     R"(poll p2ptest --setup | stdout hello via udp\n | sleep 100
deliver p2ptest sender | stderr SENT:p2ptest\n)",
     std::chrono::milliseconds(500)},
    // The deliver fails its check: the test ends before waiting for the poll,
    // which the suite kills; the replay kills it there too.
    {"background_run_killed_when_the_test_ends", "native_poll_and_deliver",
     R"(poll p2ptest --setup | stdout waiting\n | sleep 100000
deliver p2ptest sender | exit 1 | stderr refused\n)",
     std::chrono::milliseconds(500)},
    {"background_run_waited_for_at_once", "native_spool_fallback",
     R"(setup spooltest | stderr READY:spooltest\n | dir .claude/farspan/nestary/spooltest/inbox
deliver spooltest sender2 | stderr SPOOLED\n | file .claude/farspan/nestary/spooltest/inbox/m1
poll spooltest | stdout nothing here\n)"},
    // A run without ZORL_SESSION_ID.
    {"variable_removed", "native_deliver_without_from_arg_resolution_error",
     R"(setup targetid | stderr READY:targetid\n
deliver targetid | exit 1 | stderr Could not determine your perch\n)"},
    // Perches laid out by the test before its first run are in the copy: the
    // fake's snapshot of the home is the same in the replay.
    {"home_laid_out_before_the_first_run", "native_session_resume_skip_worker",
     R"(session-resume | snapshot | stdout testbird testbird-w1\n)"},
    // A stream too long for memory is recorded whole, from its file.
    {"long_stream_recorded_whole", "native_list_empty", R"(list | flood stderr 3000000 | stderr no zorls.\n)"},
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.label; }

class ReplayOfAKeptHome : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayOfAKeptHome, MakesTheSameToolRunsAgain) {
    const ReplayCase& c = GetParam();
    const SuiteScratch scratch(c.script);
    const auto run = run_suite(scratch, {"--exact", std::string(c.test)}, "failed");
    ASSERT_EQ(run.exit_code, 101) << run.out;
    const auto homes = scratch.homes();
    ASSERT_EQ(homes.size(), 1u);
    const fs::path& home = homes.front();

    const fs::path work = scratch.path() / "replayed";
    const auto started = std::chrono::steady_clock::now();
    const auto replayed = run_replay(scratch, home, work);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(replayed.exit_code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.err, "");
    EXPECT_GE(took, c.at_least);

    // The same runs, in the same order, with the same input and environment.
    EXPECT_EQ(tool_runs(scratch.path() / "replay-log", work / "home"), tool_runs(scratch.path() / "log", home));
    // The same output, and the same exit code wherever the test saw one.
    std::size_t runs = 0;
    for (const auto& entry : fs::directory_iterator(home / "replay")) {
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, std::regex("[0-9]{2}"))) {
            continue;
        }
        ++runs;
        SCOPED_TRACE("run " + name);
        const std::string recorded = read_file(entry.path() / "exit-code");
        if (recorded.starts_with("none")) {
            continue;  // killed by the suite, never read
        }
        EXPECT_EQ(read_file(work / name / "stdout"), read_file(entry.path() / "stdout"));
        EXPECT_EQ(read_file(work / name / "stderr"), read_file(entry.path() / "stderr"));
        // cmd ends its lines with a carriage return.
        EXPECT_EQ(replace_all(read_file(work / name / "exit-code"), "\r\n", "\n"), recorded);
    }
    EXPECT_GE(runs, 1u);
    EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayOfAKeptHome, ::testing::ValuesIn(replay_cases),
                         [](const ::testing::TestParamInfo<ReplayCase>& param) { return param.param.label; });

TEST(KeepHomes, HomesThatAreNotKeptLeaveNothing) {
    struct Case {
        std::optional<std::string> value;
        std::string_view script;
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        // Every test passes.
        {"failed", "", {"--exact", "native_list_empty", "native_setup", "native_stop_all", "--test-threads", "3"}, 0},
        // A test fails.
        {"never", "list | exit 1", {"--exact", "native_list_empty"}, 101},
        {std::nullopt, "list | exit 1", {"--exact", "native_list_empty"}, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("NATIVE_ZORL_KEEP_HOMES=" + c.value.value_or("(unset)"));
        const SuiteScratch scratch(c.script);
        const auto run = run_suite(scratch, c.arguments, c.value);
        EXPECT_EQ(run.exit_code, c.status) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(scratch.homes(), std::vector<fs::path>{});
    }
}

TEST(KeepHomes, AllKeepsTheHomesOfPassedTestsToo) {
    const SuiteScratch scratch("");
    const auto run = run_suite(scratch, {"--exact", "native_list_empty", "native_setup", "--test-threads", "1"}, "all");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const auto homes = scratch.homes();
    ASSERT_EQ(homes.size(), 2u);
    // One thread: the tests end in the registry's order.
    const fs::path& list_home = read_file(homes[0] / "replay" / "01" / "arguments") == "list\n" ? homes[0] : homes[1];
    const fs::path& setup_home = list_home == homes[0] ? homes[1] : homes[0];
    EXPECT_EQ(run.err, "kept the home of native_list_empty: " + list_home.string() +
                           "\nkept the home of native_setup: " + setup_home.string() + "\n");
    EXPECT_EQ(read_file(setup_home / "replay" / "01" / "arguments"), "setup\ntestid\n");
}

TEST(KeepHomes, AnUnusableValueStopsTheSuiteBeforeAnyTestStarts) {
    // Which values are unusable: settings_test.cpp.
    for (const std::string value : {"yes"}) {
        SCOPED_TRACE("NATIVE_ZORL_KEEP_HOMES=`" + value + "`");
        const SuiteScratch scratch("");
        const auto run = run_suite(scratch, {"--test-threads", "2"}, value);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::regex_replace(normalised(run.err), std::regex(R"(settings\.cpp:[0-9]+:[0-9]+:)"), "settings.cpp:L:C:"),
                  "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\nNATIVE_ZORL_KEEP_HOMES is `" + value +
                      "`, should be `failed`, `all` or `never`.\n"
                      "note: run with `BACKTRACE=1` environment variable to display a backtrace\n");
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "the tool was run";
        EXPECT_EQ(scratch.homes(), std::vector<fs::path>{});
    }
    // Help and a listing never read it.
    for (const char* option : {"--help", "--list"}) {
        const SuiteScratch scratch("");
        const auto run = run_suite(scratch, {option}, "yes");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, 0);
    }
}

// Fail fast ends the run while other tests still run: their tools are killed
// and their homes removed, but a kept home stays and is named.
TEST(KeepHomes, AnEarlyEndKeepsWhatIsKeptAndRemovesTheRest) {
    // The failing test fails once the others run their tools.
    std::string script = "list | sleep 300 | exit 1\n";
    for (const auto* rule : {"setup testid", "stop --all", "stop nosuchid", "cleanup-session", "session-resume"}) {
        script += std::string(rule) + " | sleep 1500\n";
    }
    for (const std::string keep : {"failed", "all"}) {
        SCOPED_TRACE(keep);
        const SuiteScratch scratch(script);
        const auto run = run_suite(scratch,
                                   {"-Z", "unstable-options", "--fail-fast", "--test-threads", "8", "--exact",
                                    "native_list_empty", "native_setup", "native_stop_all", "native_stop_nonexistent",
                                    "native_cleanup_session_empty", "native_session_resume_empty"},
                                   keep, true);
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_NE(run.out.find("test native_list_empty ... FAILED\n"), std::string::npos) << run.out;
        // Every home left is named once, after the report, and holds its replay.
        std::set<std::string> named;
        std::istringstream lines(run.err);
        const std::regex kept("kept the home of (native_[a-z_]+): (.*)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, kept)) << run.err;
            EXPECT_TRUE(named.insert(match[2]).second) << run.err;
            if (match[1] == "native_list_empty") {
                EXPECT_EQ(read_file(fs::path(match[2].str()) / "replay" / "01" / "exit-code"), "1\n");
            }
            EXPECT_TRUE(fs::exists(fs::path(match[2].str()) / "replay" / "replay.sh")) << line;
        }
        std::set<std::string> left;
        for (const auto& home : scratch.homes()) {
            left.insert(home.string());
        }
        EXPECT_EQ(left, named);
        EXPECT_EQ(named.size() == 1, keep == "failed") << run.err;
        EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
    }
}

// A replay that cannot be written (here: the disk is full) is named once in a
// warning and stops; the test, its report and its kept home go on as ever, and
// no file of the replay is half written.
TEST(KeepHomes, AReplayThatCannotBeWrittenStopsWithAWarningAndChangesNothingElse) {
    if (windows || !fs::exists("/usr/bin/strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const SuiteScratch scratch("setup testid | stderr not ready\\n");
    // The first rename (initial-home) goes through; the second, of the first
    // run's argument file, fails.
    const auto run = run_suite(scratch, {"--exact", "native_setup"}, "failed", false,
                               {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                "-e", "inject=rename,renameat,renameat2:error=ENOSPC:when=2"});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(normalised(run.out).find("test native_setup ... FAILED\n\nfailures:\n\n---- native_setup stdout ----\n\n"
                                       "thread 'native_setup' (TID) panicked at tests\\native_zorl.cpp:"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nsetup stderr should contain 'READY:testid', got: not ready\n"), std::string::npos) << run.out;
    const auto homes = scratch.homes();
    ASSERT_EQ(homes.size(), 1u);
    const std::string home = homes.front().string();
    EXPECT_EQ(run.err, "warning: the replay of native_setup in " + home +
                           " stops here: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n"
                           "kept the home of native_setup: " + home + "\n");
    std::string replay;
    std::istringstream lines(tree(homes.front()));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("replay/") && !line.starts_with("replay/initial-home/")) {
            replay += line + "\n";
        }
    }
    EXPECT_EQ(replay, "replay/\nreplay/01/\nreplay/01/arguments.part = setup\\ntestid\\n\n");
}

// A file system of its own at a folder, while it lives; none where the
// system does not let us make one (not root, no tmpfs).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        const std::string command = "mount -t tmpfs -o size=64m tmpfs '" + at.string() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            static_cast<void>(std::system(("umount '" + at_.string() + "'").c_str()));
        }
    }
    bool mounted() const noexcept { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A broken tool leaves links (to a file and a directory outside its home, and
// a loop) and a named pipe at every name the suite writes or copies in a home,
// prints past what a stream holds in memory, and fails. Nothing outside the
// home changes, and the home, kept and moved to another file system, holds the
// links as links and lists the pipe it left out.
TEST(KeepHomes, NoLinkAToolLeavesInItsHomeIsFollowed) {
    if (windows) {
        GTEST_SKIP() << "making a link takes a privilege on Windows";
    }
    ScratchDirectory outside;
    const fs::path victim = outside.path() / "victim";
    fs::create_directories(victim / "inner");
    std::ofstream(victim / "token", std::ios::binary) << "secret";
    std::ofstream(victim / "inner" / "more", std::ios::binary) << "more";
    const std::string victim_before = tree(victim);

    std::string rule = "setup testid";
    for (int run = 1; run <= 8; ++run) {
        for (const char* stream : {".stdout", ".stderr"}) {
            rule += " | link tool-output-" + std::to_string(run) + stream + " " + (victim / "token").string();
        }
    }
    rule += " | link replay " + victim.string() + " | link to-dir " + victim.string() + " | link to-file " +
            (victim / "token").string() + " | link loop loop | fifo pipe | flood stdout 2000000 | flood stderr 2000000" +
            " | exit 1";
    const SuiteScratch scratch(rule);
    const fs::path outputs = scratch.path() / "outputs";
    const SmallFileSystem other(outputs);

    const auto run = run_suite(scratch, {"--exact", "native_setup"}, "failed", false, {},
                               {{"TEST_UNDECLARED_OUTPUTS_DIR", outputs.string()}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(tree(victim), victim_before);
    EXPECT_EQ(scratch.homes(), std::vector<fs::path>{}) << "the temporary directory holds only what the run left";
    ASSERT_TRUE(fs::is_directory(outputs / "native_setup"));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(outputs / "native_setup")) {
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    const fs::path& home = kept.front();
    EXPECT_EQ(run.err, "kept the home of native_setup: " + home.string() + "\n");
    for (const char* link : {"to-dir", "to-file", "loop", "tool-output-1.stdout"}) {
        EXPECT_TRUE(fs::is_symlink(home / link)) << link;
    }
    EXPECT_EQ(fs::read_symlink(home / "to-dir"), victim);
    EXPECT_EQ(fs::read_symlink(home / "loop"), "loop");
    // The replay is the suite's, whatever the tool had put in its place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(home / "replay")));
    EXPECT_EQ(read_file(home / "replay" / "01" / "arguments"), "setup\ntestid\n");
    EXPECT_EQ(fs::file_size(home / "replay" / "01" / "stdout"), 2000000u);
    if (other.mounted()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / "pipe")));
        EXPECT_EQ(read_file(home / "replay" / "left-out"), "pipe: a named pipe\n");
    } else {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(home / "pipe")));
    }
}

}  // namespace

// The text of an element of the page as a browser reads it: the references
// and the marks of what would not show (runner/ci/page_pieces.hpp) read back.
// Markup of any other kind inside it fails the test.
std::string page_text(std::string_view html) {
    std::string text;
    for (std::size_t at = 0; at < html.size();) {
        if (html.substr(at).starts_with("<span class=\"c\">")) {
            const std::size_t start = at + std::string_view("<span class=\"c\">").size();
            const std::size_t end = html.find("</span>", start);
            const std::string mark(html.substr(start, end - start));
            const unsigned long code = std::stoul(mark.starts_with("\\x") ? mark.substr(2) : mark.substr(3), nullptr, 16);
            if (code < 0x80) {
                text += static_cast<char>(code);
            } else if (code < 0x800) {
                text += static_cast<char>(0xC0 | (code >> 6));
                text += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | (code >> 12));
                text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (code & 0x3F));
            }
            at = end + std::string_view("</span>").size();
        } else if (html[at] == '&') {
            const std::size_t end = html.find(';', at);
            const std::string_view name = html.substr(at, end + 1 - at);
            text += name == "&amp;" ? "&" : name == "&lt;" ? "<" : name == "&gt;" ? ">" : name == "&quot;" ? "\"" : name == "&#39;" ? "'" : "?";
            EXPECT_NE(text.back(), '?') << name;
            at = end + 1;
        } else {
            EXPECT_NE(html[at], '<') << html.substr(at, 40);
            text += html[at++];
        }
    }
    return text;
}

// The text of the first `<pre class="NAME">` in `block`, absent when there is none.
std::optional<std::string> pre_text(std::string_view block, const std::string& name) {
    const std::string open = "<pre class=\"" + name + "\">\n";
    const auto start = block.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto end = block.find("</pre>", start);
    return page_text(block.substr(start + open.size(), end - start - open.size()));
}

TEST(KeptHomePage, ListsTheRunsOfItsReplayFolderByteForByteInTheExcerpts) {
    // Output that tries to act or to break the page, and a stream long enough
    // to be kept in a file and cut to its excerpt.
    const SuiteScratch scratch(R"(setup recvr | stderr READY:recvr\n | dir .claude/farspan/nestary/recvr
deliver recvr senderid | exit 2 | stdout <script>alert(1)</script><img src=x onerror=alert(2)></pre>]]>\x1b[31m\xff\xfe\x00\r\n\xe2\x80\xae&amp;\n | stderr SENT:recvr\n
list | stderr No zorls.\n | flood stdout 300000)");
    constexpr std::uint64_t excerpt = 64;
    const auto run = run_suite(scratch, {"--exact", "native_deliver", "native_list_empty", "native_poll_and_deliver"},
                               "all", false, {}, {{"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", std::to_string(excerpt)}});
    const auto homes = scratch.homes();
    ASSERT_EQ(homes.size(), 3u) << run.err;
    std::size_t runs_seen = 0;
    for (const fs::path& home : homes) {
        const fs::path replay = home / "replay";
        const std::string page = read_file(replay / "index.html");
        std::vector<std::string> folders;
        for (const auto& entry : fs::directory_iterator(replay)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name != "initial-home") {
                folders.push_back(name);
            }
        }
        std::sort(folders.begin(), folders.end());
        ASSERT_FALSE(folders.empty()) << home;
        std::vector<std::string> shown;
        for (auto at = page.find("<li class=\"step\">"); at != std::string::npos;
             at = page.find("<li class=\"step\">", at + 1)) {
            const std::string_view block = std::string_view(page).substr(at, page.find("</li>", at) - at);
            const std::string label(block.substr(block.find("<b>") + 3, block.find("</b>") - block.find("<b>") - 3));
            shown.push_back(label);
            const fs::path folder = replay / label;
            SCOPED_TRACE(folder.string());
            for (const std::string stream : {"stdin", "stdout", "stderr"}) {
                if (!fs::exists(folder / stream)) {
                    // A background run has no stdin of its own; one the suite
                    // killed unwaited wrote nothing the replay kept.
                    EXPECT_EQ(pre_text(block, stream).value_or(""), "") << stream;
                    continue;
                }
                const suite::ToolStream bytes(read_file(folder / stream), {});
                EXPECT_EQ(pre_text(block, stream), bytes.excerpt(excerpt)) << stream;
                EXPECT_NE(block.find(stream + " <span class=\"note\">" + std::to_string(bytes.size()) + " bytes</span>"),
                          std::string_view::npos);
            }
            std::string ending = read_file(folder / "exit-code");
            ending.pop_back();
            // "none: why" shows as "no exit code: why".
            const std::string ending_shown =
                ending.starts_with("none: ") ? "no exit code: " + ending.substr(6) : "exit code " + ending;
            EXPECT_NE(block.find(ending_shown + "</span>"), std::string_view::npos) << ending;
            std::string arguments = read_file(folder / "arguments");
            std::replace(arguments.begin(), arguments.end(), '\n', ' ');
            EXPECT_NE(block.find("<code class=\"command\">zorl " + arguments.substr(0, arguments.size() - 1) + "</code>"),
                      std::string_view::npos);
            ++runs_seen;
        }
        EXPECT_EQ(shown, folders) << home;
    }
    // setup, deliver; list; poll, deliver, and the clean-up runs where there are.
    EXPECT_GE(runs_seen, 5u);
}
