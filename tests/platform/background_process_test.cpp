/*
 * Starts a helper program in the background and checks what waiting for it returns, when the wait
 * ends, and that nothing it started outlives it. Each test describes the child through fake_child,
 * or limited where a time limit matters, and hands that to start. A grandchild's pid comes from
 * the child's output or from a PidFile. The tests end by requiring that this process has no child
 * left, so one left behind can also fail a later test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/process.hpp"
#include "tests/system_expectations.hpp"

namespace {

using namespace std::chrono;
using platform::BackgroundProcess;

platform::ProcessSpec limited(std::vector<std::string> arguments, milliseconds limit) {
    auto spec = fake_child(std::move(arguments));
    spec.time_limit = limit;
    return spec;
}

TEST(BackgroundProcess, WaitGivesExitCodeAndBothStreams) {
    auto process = BackgroundProcess::start(fake_child({"write", "polled\n", "note", "4"}));
    const auto result = process.wait();
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.out, "polled\n");
    EXPECT_EQ(result.err, "note");
    EXPECT_FALSE(result.timed_out);
    // The result can be taken only once: a second wait throws.
    EXPECT_THROW(process.wait(), platform::IoError);
    EXPECT_TRUE(no_children_left());
}

TEST(BackgroundProcess, WaitEndsAtTheLimitCountedFromTheStart) {
    // Waited for only shortly before the limit: the wait ends at the limit, not a
    // whole limit later.
    const auto start = steady_clock::now();
    auto process = BackgroundProcess::start(limited({"hang", "so far", "and here"}, milliseconds(1000)));
    // Uses up 800 of the 1000 ms before the wait. A limit counted from the wait would end at about
    // 1800 ms, which the upper bound below rules out.
    std::this_thread::sleep_for(milliseconds(800));
    const auto result = process.wait();
    const auto end = steady_clock::now();
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.out, "so far");
    EXPECT_EQ(result.err, "and here");
    EXPECT_GE(end - start, milliseconds(1000));
    EXPECT_LT(end - start, milliseconds(1800));
    EXPECT_TRUE(no_children_left());
}

TEST(BackgroundProcess, WaitPastTheLimitKillsEverythingItStarted) {
    // Time to start the grandchild and name it, even under emulation.
    auto process = BackgroundProcess::start(limited({"daemon-hang"}, milliseconds(1500)));
    const auto result = process.wait();
    EXPECT_TRUE(result.timed_out);
    const ProcessId grandchild = pid_in(result.out);
    // Output without a number gives 0, and ended(0) would then report success without having
    // checked anything.
    ASSERT_GT(grandchild, ProcessId{0}) << result.out;
    EXPECT_TRUE(ended(grandchild));
    EXPECT_TRUE(no_children_left());
}

TEST(BackgroundProcess, DaemonisingChildEndsWithinTheGraceWithItsExitCode) {
    auto process = BackgroundProcess::start(fake_child({"daemon", "6"}));
    const auto start = steady_clock::now();
    const auto result = process.wait();
    EXPECT_LT(steady_clock::now() - start, platform::orphan_output_grace + system_expectations::process_start_allowance);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 6);
    const ProcessId grandchild = pid_in(result.out);
    ASSERT_GT(grandchild, ProcessId{0}) << result.out;
    EXPECT_TRUE(ended(grandchild));
    EXPECT_TRUE(no_children_left());
}

TEST(BackgroundProcess, DroppingAnUnwaitedProcessKillsItsGroup) {
    PidFile pid_file;
    {
        auto process = BackgroundProcess::start(fake_child({"grandchild", pid_file.path()}));
        auto moved = std::move(process);
        // Waits until the grandchild has written its pid, so that the drop below has a running
        // group to kill.
        ASSERT_GT(pid_file.read(), ProcessId{0});
        auto sleeping = BackgroundProcess::start(fake_child({"sleep"}));
        moved = std::move(sleeping);  // the first process is dropped here
        ASSERT_TRUE(ended(pid_file.read()));
    }
    // The sleeping process, held by moved and never waited for, was dropped at the end of the
    // block and must be gone too.
    EXPECT_TRUE(no_children_left());
}

}  // namespace
