// The suite interrupted while its tools run, as a terminal interrupts it: one
// signal to its whole process group. It must kill every tool with all it
// started, remove every test home and end by that same signal within two
// seconds. The suite runs against the scripted fake tool, whose runs note
// their process ids.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_processes.hpp"
#include "scratch_directory.hpp"
#include "tests/interrupt_target.hpp"
#include "tests/suite/test_programs.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using interrupt_target::describe;
using interrupt_target::killed_by;
using interrupt_target::read_file;

namespace {

// Every tool run the tests make, each one sleeping far longer than the test
// waits: the script the Windows build's interrupt test gives the tool too.
std::string every_tool_run_sleeps() {
    std::string script = read_file(EVERY_TOOL_RUN_SLEEPS);
    if (script.empty()) {
        throw std::runtime_error("cannot read the script " EVERY_TOOL_RUN_SLEEPS);
    }
    script.pop_back();  // its line feed: the suite's options add their own
    return script;
}

struct Scenario {
    std::string label;
    std::vector<std::string> arguments;  ///< the suite's arguments
    std::string script;
    std::size_t processes;  ///< tool processes under way when the signal is sent
};

const Scenario scenarios[] = {
    // A foreground tool run whose tool has started a process of its own.
    {"foreground_tool_with_a_child", {"--exact", "native_list_empty", "--test-threads", "1"},
     "list | daemon 60000 | sleep 60000", 2},
    // The background poll (with a child of its own) and the deliver run beside it.
    {"background_poll_and_deliver", {"--exact", "native_poll_and_deliver", "--test-threads", "1"},
     "poll p2ptest --setup | daemon 60000 | sleep 60000\ndeliver p2ptest sender | sleep 60000", 3},
    // Eight tests at once, each in its first tool run.
    {"eight_tests_at_once", {"--test-threads", "8"}, every_tool_run_sleeps(), 8},
};

using fake_processes::noted_pids;

// How the suite is started on a scenario: its script written into the
// scratch directory, tool processes noted in `pids`, homes under `tmp`, made here.
interrupt_target::Group::Options suite_options(const ScratchDirectory& scratch, const Scenario& scenario) {
    fs::create_directory(scratch.path() / "tmp");
    std::ofstream(scratch.path() / "script", std::ios::binary) << scenario.script << "\n";
    std::vector<std::string> arguments{test_programs::native_zorl_fake};
    arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());
    return {.arguments = arguments,
            .environment = {{"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
                            {"FAKE_ZORL_PIDS", (scratch.path() / "pids").string()},
                            {"TMPDIR", (scratch.path() / "tmp").string()}},
            .output = scratch.path()};
}

// Whether every tool process the scenario starts has noted itself, within 10 s.
bool tools_under_way(const fs::path& pid_file, const Scenario& scenario) {
    return interrupt_target::wait_until([&] { return noted_pids(pid_file).size() >= scenario.processes; }, 10s);
}

std::string tree(const fs::path& directory) {
    std::string entries;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        entries += "\n  " + entry.path().lexically_relative(directory).generic_string();
    }
    return entries;
}

TEST(SuiteInterrupted, KillsItsToolsRemovesItsHomesAndEndsByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const auto& scenario : scenarios) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " " + scenario.label);
            const ScratchDirectory scratch;
            interrupt_target::Group suite(suite_options(scratch, scenario));
            const fs::path temporary = scratch.path() / "tmp";
            const fs::path pid_file = scratch.path() / "pids";
            ASSERT_TRUE(suite.started());
            ASSERT_TRUE(tools_under_way(pid_file, scenario)) << "tool processes under way: " << read_file(pid_file);

            const auto sent = interrupt_target::Clock::now();
            suite.interrupt(signal);
            EXPECT_EQ(describe(suite.wait(2000ms)), killed_by(signal));
            EXPECT_LT(interrupt_target::Clock::now() - sent, 2s);

            const std::string report = read_file(scratch.path() / "stdout");
            EXPECT_EQ(report.find("test result:"), std::string::npos) << "an interrupted run has no summary:\n" << report;
            EXPECT_EQ(read_file(scratch.path() / "stderr"), "");
            EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind:" << tree(temporary);
            // A killed process may take a moment to go; none may stay.
            const auto pids = noted_pids(pid_file);
            EXPECT_TRUE(interrupt_target::wait_until(
                [&] { return std::none_of(pids.begin(), pids.end(), interrupt_target::process_alive); }, 1s))
                << "tool processes left of: " << read_file(pid_file);
        }
    }
}

// Homes kept by NATIVE_ZORL_KEEP_HOMES stay through an interrupt and are
// named; under `failed` the home of a test still running goes, as it has not
// failed.
TEST(SuiteInterrupted, KeepsTheHomesThatAreKeptAndNamesThem) {
    for (const std::string keep : {"failed", "all"}) {
        SCOPED_TRACE(keep);
        const ScratchDirectory scratch;
        const fs::path temporary = scratch.path() / "tmp";
        fs::create_directory(temporary);
        std::ofstream(scratch.path() / "script", std::ios::binary) << "list | exit 1\nsetup testid | sleep 60000\n";
        const fs::path pid_file = scratch.path() / "pids";
        interrupt_target::Group suite(
            {.arguments = {test_programs::native_zorl_fake, "--exact", "native_list_empty", "native_setup", "--test-threads", "2"},
             .environment = {{"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
                             {"FAKE_ZORL_PIDS", pid_file.string()},
                             {"TMPDIR", temporary.string()},
                             {"NATIVE_ZORL_KEEP_HOMES", keep}},
             .output = scratch.path()});
        ASSERT_TRUE(suite.started());
        // native_list_empty has failed and native_setup runs its tool.
        ASSERT_TRUE(interrupt_target::wait_until(
            [&] {
                return read_file(scratch.path() / "stdout").find("test native_list_empty ... FAILED\n") !=
                           std::string::npos &&
                       noted_pids(pid_file).size() >= 2;
            },
            10s));

        suite.interrupt(SIGINT);
        EXPECT_EQ(describe(suite.wait(2000ms)), killed_by(SIGINT));

        std::map<std::string, std::string> kept;  // test by home
        for (const auto& entry : fs::directory_iterator(temporary)) {
            const std::string arguments = read_file(entry.path() / "replay" / "01" / "arguments");
            kept[entry.path().string()] = arguments == "list\n" ? "native_list_empty" : "native_setup";
            EXPECT_TRUE(fs::exists(entry.path() / "replay" / "replay.sh")) << entry.path();
        }
        std::string expected_err;
        for (const auto& [home, test] : kept) {
            if (test == "native_list_empty") {
                expected_err = "kept the home of native_list_empty: " + home + "\n" + expected_err;
            } else {
                expected_err += "kept the home of native_setup: " + home + "\n";
            }
        }
        EXPECT_EQ(kept.size(), keep == "failed" ? 1u : 2u) << tree(temporary);
        EXPECT_EQ(read_file(scratch.path() / "stderr"), expected_err);
    }
}

struct Pair {
    int first;
    int second;
};

// A second interrupt 0 to 30 ms after the suite took the first, in every
// order, while tools that hang run beside one that has detached a process: the
// second is absorbed, and the clean-up still ends everything and ends the suite as the
// first asked.
TEST(SuiteInterrupted, ASecondSignalDuringTheCleanUpCutsNothingShort) {
    // The portable fallbacks cannot reach a process that left its group.
    const Scenario two_signal_scenarios[] = {
        DETACHED_PROCESSES_END ? Scenario{"foreground_tool_that_detached",
                                          {"--exact", "native_list_empty", "--test-threads", "1"},
                                          "list | detach 60000 | double-detach 60000 | sleep 60000", 3}
                               : scenarios[0],
        scenarios[2],
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const auto& scenario : two_signal_scenarios) {
        for (const int first : signals) {
            for (const int second : signals) {
                for (const auto gap : {0ms, 10ms, 30ms}) {
                    SCOPED_TRACE(std::string(sigabbrev_np(first)) + " then " + sigabbrev_np(second) + " after " +
                                 std::to_string(gap.count()) + " ms, " + scenario.label);
                    const ScratchDirectory scratch;
                    interrupt_target::Group suite(suite_options(scratch, scenario));
                    const fs::path temporary = scratch.path() / "tmp";
                    const fs::path pid_file = scratch.path() / "pids";
                    ASSERT_TRUE(suite.started());
                    ASSERT_TRUE(tools_under_way(pid_file, scenario))
                        << "tool processes under way: " << read_file(pid_file);

                    const auto sent = interrupt_target::Clock::now();
                    suite.interrupt(first);
                    // The gap counts from when the suite took the first: on a
                    // busy machine that may be well after it was sent.
                    if (gap > 0ms) {
                        ASSERT_TRUE(interrupt_target::wait_until(
                            [&] { return !interrupt_target::signal_pending(suite.pid(), first); }, 1s));
                    }
                    std::this_thread::sleep_for(gap);
                    suite.interrupt(second);
                    // Two signals pending at once are taken lowest number
                    // first: the system keeps no order between them.
                    const std::string ended = describe(suite.wait(2000ms));
                    if (gap == 0ms) {
                        EXPECT_TRUE(ended == killed_by(first) || ended == killed_by(second)) << ended;
                    } else {
                        EXPECT_EQ(ended, killed_by(first));
                    }
                    EXPECT_LT(interrupt_target::Clock::now() - sent, 2s);
                    EXPECT_EQ(read_file(scratch.path() / "stderr"), "");
                    EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind:" << tree(temporary);
                    const auto pids = noted_pids(pid_file);
                    EXPECT_TRUE(interrupt_target::wait_until(
                        [&] { return std::none_of(pids.begin(), pids.end(), interrupt_target::process_alive); },
                        1s))
                        << "tool processes left of: " << read_file(pid_file);
                }
            }
        }
    }
}

// The parent of a process, from /proc; 0 when it cannot be read.
int parent_of(int pid) {
    std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string text = stat.str();
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    int parent = 0;
    fields >> state >> parent;
    return parent;
}

// A tool whose start is slowed down (its parent's clone3 returns 3 s late,
// under strace) and which runs, with a child of its own, when the interrupt
// comes: it is killed as soon as it exists, not left behind.
TEST(SuiteInterrupted, KillsAToolWhoseStartIsUnderWay) {
    constexpr std::string_view strace = "/usr/bin/strace";
    const std::string probe = std::string(strace) + " -f -o /dev/null -e inject=clone3:delay_exit=1 /bin/true";
    if (!fs::exists(strace) || std::system((probe + " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
#ifdef __SANITIZE_THREAD__
    // Its runtime starts threads of its own, each 3 s late here: the suite
    // ends right, but half a minute after the interrupt.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    const ScratchDirectory scratch;
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directory(temporary);
    std::ofstream(scratch.path() / "script", std::ios::binary) << "list | daemon 60000 | sleep 60000\n";
    const fs::path pid_file = scratch.path() / "pids";
    interrupt_target::Group traced(
        {.arguments = {std::string(strace), "-f", "-o", "/dev/null", "-e", "inject=clone3:delay_exit=3000000",
                       test_programs::native_zorl_fake, "--exact", "native_list_empty", "--test-threads", "1"},
         .environment = {{"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
                         {"FAKE_ZORL_PIDS", pid_file.string()},
                         {"TMPDIR", temporary.string()}},
         .output = scratch.path()});
    ASSERT_TRUE(traced.started());
    // Every thread start is 3 s late too: the suite's own and the test's.
    ASSERT_TRUE(interrupt_target::wait_until([&] { return noted_pids(pid_file).size() >= 2; }, 30s))
        << "tool processes under way: " << read_file(pid_file);
    const int suite = parent_of(noted_pids(pid_file).front());
    ASSERT_GT(suite, 1);
    kill(suite, SIGINT);

    EXPECT_EQ(describe(traced.wait(10000ms)), killed_by(SIGINT));
    EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind:" << tree(temporary);
    const auto pids = noted_pids(pid_file);
    EXPECT_TRUE(interrupt_target::wait_until(
        [&] { return std::none_of(pids.begin(), pids.end(), interrupt_target::process_alive); }, 1s))
        << "tool processes left of: " << read_file(pid_file);
}

}  // namespace
