// The platform layer on POSIX systems: what has no counterpart on Windows
// (signal dispositions and masks, reaping).
#include <gtest/gtest.h>
#include <signal.h>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/process.hpp"

namespace {

using platform::ProcessResult;
using platform::run_process;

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

// Run by ctest under strace, which makes the first waitpid() fail: the child must
// still be reaped.
TEST(FaultInjected, DISABLED_ChildWhoseReapFailedIsReapedWhenDropped) {
    EXPECT_THROW(run_process(fake_child({"exit", "0"})), platform::IoError);
    EXPECT_TRUE(no_children_left());
}

}  // namespace
