#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/utf8.hpp"

namespace {

using platform::IoError;
using platform::ProcessResult;
using platform::run_process;
using namespace std::chrono;

constexpr const char* not_found = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";

// The flood pattern of fake_child: byte i of stdout is i % 251, of stderr i % 241.
std::string pattern(std::size_t size, std::size_t modulus) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % modulus);
    }
    return bytes;
}

std::string start_error(const platform::ProcessSpec& spec) {
    try {
        run_process(spec);
    } catch (const IoError& error) {
        return error.diagnostic();
    }
    return "started";
}

TEST(RunProcess, MissingProgramIsReportedAsStartError) {
    platform::ProcessSpec spec;
    spec.program = "/nonexistent/directory/zorl";
    spec.input = "ignored";
    EXPECT_EQ(start_error(spec), not_found);
    try {
        platform::BackgroundProcess::start(spec);
        FAIL() << "started";
    } catch (const IoError& error) {
        EXPECT_EQ(error.diagnostic(), not_found);
        EXPECT_EQ(error.description(), "No such file or directory (os error 2)");
    }
}

TEST(RunProcess, UnusableDescriptionIsReportedAsInvalidInput) {
    auto nul_argument = fake_child({"exit", std::string("0\0x", 3)});
    EXPECT_EQ(start_error(nul_argument), R"(Error { kind: InvalidInput, message: "nul byte found in program, argument or environment" })");
    auto bad_name = fake_child({"exit", "0"});
    bad_name.environment.push_back({"A=B", "c"});
    EXPECT_EQ(start_error(bad_name),
              R"(Error { kind: InvalidInput, message: "environment variable name is empty or contains '=': \"A=B\"" })");
}

TEST(RunProcess, ReturnsExitCodeAndBothStreamsExactly) {
    const struct {
        std::vector<std::string> arguments;
        ProcessResult expected;
    } cases[] = {
        {{"exit", "0"}, {0, "", ""}},
        {{"exit", "1"}, {1, "", ""}},
        {{"exit", "101"}, {101, "", ""}},
        {{"exit", "255"}, {255, "", ""}},
        {{"write", "out line\n", "err\ttext", "7"}, {7, "out line\n", "err\ttext"}},
        // Bytes that are not UTF-8 come back untouched.
        {{"write", "a\xff\xfe" "b", "\xc3("}, {0, "a\xff\xfe" "b", "\xc3("}},
        {{"signal", "term"}, {std::nullopt, "", ""}},
        {{"signal", "kill"}, {std::nullopt, "", ""}},
    };
    // A limit that is not reached changes nothing.
    for (const auto limit : {platform::no_time_limit, milliseconds(30'000)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
            auto spec = fake_child(c.arguments);
            spec.time_limit = limit;
            const ProcessResult result = run_process(spec);
            EXPECT_EQ(result.exit_code, c.expected.exit_code);
            EXPECT_EQ(result.out, c.expected.out);
            EXPECT_EQ(result.err, c.expected.err);
            EXPECT_FALSE(result.timed_out);
        }
    }
    EXPECT_EQ(platform::lossy_utf8(run_process(fake_child({"write", "a\xff\xfe" "b", ""})).out),
              "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(RunProcess, AbsentAndEmptyInputBothEndTheInputAtOnce) {
    for (const auto& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const ProcessResult result = run_process(fake_child({"echo"}, input));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
    }
}

TEST(RunProcess, FeedsLargeInputWhileDrainingOutput) {
    // Far more than a pipe holds: writing all input before reading would deadlock.
    const std::string input = pattern(8 * 1024 * 1024 + 17, 253);
    const ProcessResult result = run_process(fake_child({"echo"}, input));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.size(), input.size());
    EXPECT_TRUE(result.out == input);
}

TEST(RunProcess, ChildThatClosesItsInputEarlyStillGivesStatusAndOutput) {
    const ProcessResult result = run_process(fake_child({"close-stdin"}, pattern(6 * 1024 * 1024, 256)));
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "closed");
    EXPECT_EQ(result.err, "");
}

TEST(RunProcess, DrainsMegabytesOnBothStreamsAtOnce) {
    const ProcessResult result = run_process(fake_child({"flood", "8"}));
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(result.out.size(), 8u * 1024 * 1024);
    ASSERT_EQ(result.err.size(), 8u * 1024 * 1024);
    EXPECT_TRUE(result.out == pattern(result.out.size(), 251));
    EXPECT_TRUE(result.err == pattern(result.err.size(), 241));
}

TEST(RunProcess, EnvironmentChangesApplyInOrderOnTopOfOurs) {
    setenv("NZ_KEPT", "kept", 1);
    setenv("NZ_GONE", "gone", 1);
    setenv("NZ_REPLACED", "old", 1);
    auto spec = fake_child({"env", "NZ_KEPT", "NZ_GONE", "NZ_REPLACED", "NZ_ADDED", "NZ_SET_THEN_REMOVED",
                            "NZ_REMOVED_THEN_SET", "NZ_EMPTY"});
    spec.environment = {
        {"NZ_REPLACED", "new=value"},
        {"NZ_GONE", std::nullopt},
        {"NZ_ADDED", "added"},
        {"NZ_SET_THEN_REMOVED", "x"},
        {"NZ_SET_THEN_REMOVED", std::nullopt},
        {"NZ_REMOVED_THEN_SET", std::nullopt},
        {"NZ_REMOVED_THEN_SET", "back"},
        {"NZ_EMPTY", ""},
    };
    const ProcessResult result = run_process(spec);
    EXPECT_EQ(result.out,
              "NZ_KEPT=kept\n"
              "NZ_GONE=<unset>\n"
              "NZ_REPLACED=new=value\n"
              "NZ_ADDED=added\n"
              "NZ_SET_THEN_REMOVED=<unset>\n"
              "NZ_REMOVED_THEN_SET=back\n"
              "NZ_EMPTY=\n");
    // Our own environment is left alone.
    EXPECT_STREQ(getenv("NZ_GONE"), "gone");
    EXPECT_STREQ(getenv("NZ_REPLACED"), "old");
    EXPECT_EQ(getenv("NZ_ADDED"), nullptr);
    unsetenv("NZ_KEPT");
    unsetenv("NZ_GONE");
    unsetenv("NZ_REPLACED");
}

TEST(RunProcess, ChildStartsWithDefaultSignalsAndEmptyMask) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {};
    ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);

    const std::string expected = "blocked:\nSIGPIPE: default\nSIGINT: default\n";
    const ProcessResult result = run_process(fake_child({"signals"}));
    const auto background = platform::BackgroundProcess::start(fake_child({"signals"})).wait();

    sigaction(SIGINT, &old_int, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(background.out, expected);
}

TEST(RunProcess, PipesOfOneRunAreNotInheritedByChildrenOfAnother) {
    // While one thread keeps starting children that live for 20 seconds (unless
    // killed at the end), the other runs quick tools. Had a long-lived child
    // inherited a pipe end of a quick run, that run would wait for it to end.
    using namespace std::chrono;
    std::vector<platform::BackgroundProcess> sleepers;
    std::thread starter([&sleepers] {
        for (int i = 0; i < 30; ++i) {
            sleepers.push_back(platform::BackgroundProcess::start(fake_child({"sleep", "20000"})));
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    auto slowest = steady_clock::duration::zero();
    for (int i = 0; i < 30; ++i) {
        const auto start = steady_clock::now();
        const ProcessResult result = run_process(fake_child({"echo"}, "ping"));
        slowest = std::max(slowest, steady_clock::now() - start);
        EXPECT_EQ(result.out, "ping");
    }
    starter.join();
    EXPECT_LT(duration_cast<milliseconds>(slowest).count(), 5000);  // slow machines included
    sleepers.clear();  // killed and reaped
}

TEST(RunProcess, ChildrenLeftNoZombies) {
    run_process(fake_child({"exit", "0"}));
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcessTimeLimit, HangIsKilledAtTheLimitWithWhatItWroteSoFar) {
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        std::string out;
        std::string err;
    } cases[] = {
        {{"hang", "partial\n", "half an error"}, std::nullopt, "partial\n", "half an error"},
        {{"sleep"}, std::nullopt, "", ""},
        // Our feeding is blocked on a full pipe when the limit comes.
        {{"ignore-stdin"}, pattern(4 * 1024 * 1024, 256), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto spec = fake_child(c.arguments, c.input);
        // Long enough for the child to have written its piece even under a
        // tracer or a sanitizer on a busy machine.
        spec.time_limit = milliseconds(1500);
        const auto start = steady_clock::now();
        const ProcessResult result = run_process(spec);
        const auto took = steady_clock::now() - start;
        EXPECT_TRUE(result.timed_out);
        EXPECT_EQ(result.exit_code, std::nullopt);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_GE(took, milliseconds(1500));
        EXPECT_LT(took, milliseconds(6500));
    }
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcessTimeLimit, KillsEverythingTheToolStarted) {
    auto spec = fake_child({"daemon-hang"});
    spec.time_limit = milliseconds(1500);  // time to start the grandchild and name it
    const ProcessResult result = run_process(spec);
    EXPECT_TRUE(result.timed_out);
    const ProcessId grandchild = pid_in(result.out);
    ASSERT_GT(grandchild, 0) << result.out;
    EXPECT_TRUE(ended(grandchild));
}

TEST(RunProcess, DaemonisingToolEndsWithinTheGraceWithItsExitCode) {
    // No limit: the grace alone ends the run.
    const auto start = steady_clock::now();
    const ProcessResult result = run_process(fake_child({"daemon", "9"}));
    const auto took = steady_clock::now() - start;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_EQ(result.err, "");
    const ProcessId grandchild = pid_in(result.out);
    ASSERT_GT(grandchild, 0) << result.out;
    EXPECT_EQ(result.out, std::to_string(grandchild) + "\n");
    EXPECT_GE(took, platform::orphan_output_grace);
    EXPECT_LT(took, platform::orphan_output_grace + seconds(2));
    EXPECT_TRUE(ended(grandchild));
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcess, WellBehavedToolDoesNotWaitForTheGrace) {
    for (int i = 0; i < 3; ++i) {
        const auto start = steady_clock::now();
        EXPECT_EQ(run_process(fake_child({"write", "x", "y"})).out, "x");
        EXPECT_LT(steady_clock::now() - start, platform::orphan_output_grace);
    }
}

TEST(KillLiveChildren, KillsEveryChildWithAllItStartedAndEveryLaterOne) {
    // The registry is closed for good afterwards, so this runs in a child process of its own.
    EXPECT_EXIT(
        {
            // Ends without unwinding: what needs cleaning up goes first.
            const bool all_killed = [] {
                PidFile pid_file;
                auto background = platform::BackgroundProcess::start(fake_child({"sleep"}));
                ProcessResult foreground;
                std::thread runner([&] { foreground = run_process(fake_child({"daemon-hang", pid_file.path()})); });
                const ProcessId grandchild = pid_file.read();
                platform::kill_live_children();
                runner.join();
                const auto waited = background.wait();
                const auto later = run_process(fake_child({"sleep"}));
                const bool killed = grandchild != 0 && pid_in(foreground.out) == grandchild && ended(grandchild) &&
                                    !foreground.timed_out && !waited.timed_out && !later.timed_out &&
                                    !foreground.exit_code && !waited.exit_code && !later.exit_code;
                std::fprintf(stderr, "grandchild %lu in output \"%s\", killed: %d, no children left: %d\n",
                             static_cast<unsigned long>(grandchild), foreground.out.c_str(), killed, no_children_left());
                return killed && no_children_left();
            }();
            std::exit(all_killed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Run by ctest under strace, which makes the first waitpid() fail: the child must
// still be reaped.
TEST(FaultInjected, DISABLED_ChildWhoseReapFailedIsReapedWhenDropped) {
    EXPECT_THROW(run_process(fake_child({"exit", "0"})), IoError);
    EXPECT_TRUE(no_children_left());
}

}  // namespace
