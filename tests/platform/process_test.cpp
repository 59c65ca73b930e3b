#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_child.hpp"
#include "platform/utf8.hpp"

namespace {

using platform::IoError;
using platform::ProcessResult;
using platform::run_process;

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const ProcessResult result = run_process(fake_child(c.arguments));
        EXPECT_EQ(result.exit_code, c.expected.exit_code);
        EXPECT_EQ(result.out, c.expected.out);
        EXPECT_EQ(result.err, c.expected.err);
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
    auto background = platform::BackgroundProcess::start(fake_child({"signals"})).wait(std::chrono::seconds(30));

    sigaction(SIGINT, &old_int, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    EXPECT_EQ(result.out, expected);
    ASSERT_TRUE(background.has_value());
    EXPECT_EQ(background->out, expected);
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
    siginfo_t info{};
    // No child of ours, running or ended, is left.
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(KillLiveChildren, KillsRunningChildrenAndEveryLaterOne) {
    // The registry is closed for good afterwards, so this runs in a child process of its own.
    EXPECT_EXIT(
        {
            auto background = platform::BackgroundProcess::start(fake_child({"sleep"}));
            std::optional<int> foreground_code = 0;
            std::thread runner([&foreground_code] { foreground_code = run_process(fake_child({"sleep"})).exit_code; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            platform::kill_live_children();
            runner.join();
            const auto waited = background.wait(std::chrono::seconds(20));
            const auto later = run_process(fake_child({"sleep"}));
            const bool killed = !foreground_code && waited && !waited->exit_code && !later.exit_code;
            _exit(killed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
