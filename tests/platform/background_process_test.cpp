#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_child.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono;
using platform::BackgroundProcess;

// A file name for the grandchild's pid, removed again at the end of the test.
class PidFile {
public:
    PidFile()
        : path_(std::filesystem::temp_directory_path() /
                ("platform_test_pid_" + std::to_string(getpid()) + "_" + std::to_string(counter_++))) {}
    ~PidFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

    // Waits (a bounded time) for the child to write the file.
    pid_t read() const {
        for (int i = 0; i < 500; ++i) {
            pid_t pid = 0;
            if (std::ifstream(path_) >> pid && pid > 0) {
                return pid;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return 0;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Whether the process is gone or has ended (a zombie waiting for its new parent
// to reap it); waits up to five seconds for that.
bool ended(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return true;
        }
        const auto state = line.find(") ");
        if (state != std::string::npos && line[state + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

bool no_children_left() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST(BackgroundProcess, WaitGivesExitCodeAndBothStreams) {
    auto process = BackgroundProcess::start(fake_child({"write", "polled\n", "note", "4"}));
    const auto result = process.wait(seconds(30));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 4);
    EXPECT_EQ(result->out, "polled\n");
    EXPECT_EQ(result->err, "note");
    EXPECT_THROW(process.wait(seconds(1)), platform::IoError);
    EXPECT_TRUE(no_children_left());
}

TEST(BackgroundProcess, WaitPastTheLimitKillsTheGroupAndGivesNothing) {
    // A child that never ends, and one that ends while its grandchild holds the pipes.
    PidFile pid_file;
    for (const auto& arguments : {std::vector<std::string>{"sleep"}, {"grandchild", pid_file.path()}}) {
        SCOPED_TRACE(arguments.front());
        auto process = BackgroundProcess::start(fake_child(arguments));
        const auto start = steady_clock::now();
        EXPECT_FALSE(process.wait(milliseconds(300)).has_value());
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, milliseconds(300));
        EXPECT_LT(took, seconds(5));
        EXPECT_TRUE(no_children_left());
    }
    const pid_t grandchild = pid_file.read();
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ended(grandchild));
}

TEST(BackgroundProcess, DroppingAnUnwaitedProcessKillsItsGroup) {
    PidFile pid_file;
    {
        auto process = BackgroundProcess::start(fake_child({"grandchild", pid_file.path()}));
        auto moved = std::move(process);
        ASSERT_GT(pid_file.read(), 0);
        auto sleeping = BackgroundProcess::start(fake_child({"sleep"}));
        moved = std::move(sleeping);  // the first process is dropped here
        ASSERT_TRUE(ended(pid_file.read()));
    }
    EXPECT_TRUE(no_children_left());
}

}  // namespace
