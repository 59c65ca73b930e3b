#include "platform/descriptors_posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using platform::hold_pipes_for_child_start;
using platform::open_close_on_exec_pipe;

bool is_close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExecPipe, BothEndsAreCloseOnExecAndConnected) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(open_close_on_exec_pipe(ends), 0);
    EXPECT_TRUE(is_close_on_exec(ends[0]));
    EXPECT_TRUE(is_close_on_exec(ends[1]));
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(ends[0]);
    close(ends[1]);
}

// Where a pipe gets its close-on-exec flag only after it is made, no pipe may
// be made while a child is being started, or the child could inherit it.
TEST(CloseOnExecPipe, NoPipeIsMadeWhileAChildIsStarted) {
    std::future<void> made;
    {
        const auto starting = hold_pipes_for_child_start();
        if (!starting.owns_lock()) {
            GTEST_SKIP() << "pipes are made close-on-exec at once here";
        }
        made = std::async(std::launch::async, [] {
            int ends[2];
            ASSERT_EQ(open_close_on_exec_pipe(ends), 0);
            close(ends[0]);
            close(ends[1]);
        });
        EXPECT_EQ(made.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    }
    EXPECT_EQ(made.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    made.get();
}

}  // namespace
