// Whatever a tool leaves running is ended by the end of the suite's run,
// however it hides from the suite: not dumpable (its environment unreadable to
// an ordinary user), with another HOME, with no environment, with its
// environment overwritten, in the middle of an exec, in namespaces of its own,
// with its first thread ended and another one running.
// That holds for a run that passes, one cut short by --fail-fast and one
// interrupted, as root and as an ordinary user. What the suite already had when
// it started (the background child of a wrapper that exec'd it) is never
// touched. The suite runs against the scripted fake tool, whose processes note
// their ids. POSIX only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_processes.hpp"
#include "scratch_directory.hpp"
#include "tests/interrupt_target.hpp"
#include "tests/suite/ordinary_user.hpp"
#include "tests/suite/test_programs.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using interrupt_target::describe;
using interrupt_target::process_alive;
using interrupt_target::read_file;

namespace {

using ordinary_user::nobody;

// The program and arguments that run a command as `nobody`; none for this user.
std::vector<std::string> as_user(bool ordinary) {
    return ordinary ? ordinary_user::as_nobody() : std::vector<std::string>{};
}

// Whether `unshare FLAGS true` works for that user here.
bool unshare_allowed(bool ordinary, const std::string& flags) {
    std::string command;
    for (const auto& part : as_user(ordinary)) {
        command += part + " ";
    }
    command += "unshare " + flags + " true >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What the tool leaves behind, and how many ids each such action notes.
struct Leaving {
    std::string actions;  // " | "-joined
    std::size_t noted = 1;  // the tool run itself
};

Leaving what_to_leave(bool ordinary) {
    Leaving leaving;
    for (const char* kind : {"hidden", "home", "bare", "rewritten", "exec-chain", "leaderless"}) {
        leaving.actions += std::string(" | leave ") + kind + " 60000";
        ++leaving.noted;
    }
    // The detached process, and the one unshare runs (the same one without
    // -f). An ordinary user may make a PID namespace only inside a user one.
    for (const std::string flags : {"-U", "-p -f", "-U -p -f"}) {
        if (unshare_allowed(ordinary, flags)) {
            leaving.actions += " | unshare 60000 " + flags;
            leaving.noted += 2;
        } else {
            std::cout << "[   NOTE   ] unshare " << flags << " is not allowed here: left out\n";
        }
    }
    return leaving;
}

struct Ending {
    std::string label;
    std::vector<std::string> arguments;  // the suite's
    std::string script;                  // with %LEAVE% for what the tool leaves
    std::size_t more_noted;              // ids noted beside the leaving run's
    std::string expected;                // how the suite ends
};

const Ending endings[] = {
    {"a run that passes", {"--exact", "native_list_empty"}, "list | stderr No zorls.\\n%LEAVE%\n", 0,
     "exit status 0"},
    // native_setup's tool still runs when native_list_empty fails.
    {"a run cut short by --fail-fast",
     {"-Z", "unstable-options", "--fail-fast", "--exact", "native_list_empty", "native_setup", "--test-threads", "2"},
     "list%LEAVE% | exit 1\nsetup testid | sleep 60000\n", 1, "exit status 101"},
    {"an interrupted run", {"--exact", "native_list_empty", "--test-threads", "1"}, "list%LEAVE% | sleep 60000\n", 0,
     interrupt_target::killed_by(SIGINT)},
};

using fake_processes::noted_pids;

std::string command_line(int pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

void run_every_ending(bool ordinary) {
    if (!DETACHED_PROCESSES_END) {
        GTEST_SKIP() << "the portable fallbacks cannot reach a process that left its group";
    }
    const Leaving leaving = what_to_leave(ordinary);
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.label);
        const ScratchDirectory scratch;
        const fs::path temporary = scratch.path() / "tmp";
        const fs::path pid_file = scratch.path() / "pids";
        const fs::path wrapped = scratch.path() / "wrapped";
        fs::create_directory(temporary);
        if (ordinary) {
            ASSERT_EQ(chown(scratch.path().c_str(), nobody, nobody), 0);
            ASSERT_EQ(chown(temporary.c_str(), nobody, nobody), 0);
        }
        // The build tree may sit in a folder only its owner can enter (root's
        // home, any mktemp -d folder): nobody runs copies of the programs.
        std::string suite_program = test_programs::native_zorl_fake;
        std::vector<std::pair<std::string, std::string>> environment = {
            {"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
            {"FAKE_ZORL_PIDS", pid_file.string()},
            {"TMPDIR", temporary.string()},
            {"TOOLCHAIN_BOOTSTRAP", "1"}};
        if (ordinary) {
            std::string why;
            const fs::path staged = ordinary_user::stage_programs(scratch.path(), why);
            if (staged.empty()) {
                GTEST_SKIP() << why;
            }
            suite_program = (staged / "native_zorl_fake").string();
            environment.emplace_back("NATIVE_ZORL_TOOL", (staged / "fake_zorl").string());
        }
        std::string script = ending.script;
        script.replace(script.find("%LEAVE%"), 7, leaving.actions);
        std::ofstream(scratch.path() / "script", std::ios::binary) << script;

        // A wrapper that starts a child of its own, then becomes the suite.
        std::vector<std::string> arguments = as_user(ordinary);
        arguments.insert(arguments.end(), {"/bin/sh", "-c", "sleep 3021 & echo $! > \"$0\"; exec \"$@\"",
                                           wrapped.string(), suite_program});
        arguments.insert(arguments.end(), ending.arguments.begin(), ending.arguments.end());
        interrupt_target::Group suite({.arguments = arguments,
                                       .environment = environment,
                                       .output = scratch.path()});
        ASSERT_TRUE(suite.started());
        const std::size_t noted = leaving.noted + ending.more_noted;
        if (ending.expected == interrupt_target::killed_by(SIGINT)) {
            ASSERT_TRUE(interrupt_target::wait_until([&] { return noted_pids(pid_file).size() >= noted; }, 10s))
                << "processes under way: " << read_file(pid_file);
            suite.interrupt(SIGINT);
        }
        EXPECT_EQ(describe(suite.wait(ending.expected == "exit status 0" ? 30000ms : 10000ms)), ending.expected)
            << read_file(scratch.path() / "stdout") << read_file(scratch.path() / "stderr");

        const auto pids = noted_pids(pid_file);
        EXPECT_GE(pids.size(), noted) << "not everything was left: " << read_file(pid_file);
        // A killed process may take a moment to go; none may stay.
        interrupt_target::wait_until([&] { return std::none_of(pids.begin(), pids.end(), process_alive); }, 1s);
        std::string left;
        for (const int pid : pids) {
            if (process_alive(pid)) {
                left += "\n  " + std::to_string(pid) + ": " + command_line(pid);
                kill(pid, SIGKILL);
            }
        }
        EXPECT_EQ(left, "") << "left running";
        EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind";

        const std::string sleeper = read_file(wrapped);
        ASSERT_FALSE(sleeper.empty()) << "the wrapper noted no child";
        const int sleeper_pid = std::stoi(sleeper);
        EXPECT_TRUE(process_alive(sleeper_pid)) << "the wrapper's own child was ended";
        kill(sleeper_pid, SIGKILL);
    }
}

TEST(DetachedProcessesAtTheEnd, AreGoneAfterEveryEndingAsThisUser) { run_every_ending(false); }

TEST(DetachedProcessesAtTheEnd, AreGoneAfterEveryEndingAsAnOrdinaryUser) {
    if (const std::string why = ordinary_user::cannot_run_as_nobody(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    run_every_ending(true);
}

}  // namespace
