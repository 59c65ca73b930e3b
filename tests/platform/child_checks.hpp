#pragma once
// Checks on the processes a test started, on POSIX systems.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Whether the process is gone or has ended (a zombie waiting for its new parent
// to reap it); waits up to five seconds for that.
inline bool ended(pid_t pid) {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether no child of ours is left, running or ended and unreaped.
inline bool no_children_left() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// The pid a fake child in mode "daemon" wrote as its output, or 0.
inline pid_t pid_in(const std::string& out) {
    try {
        return static_cast<pid_t>(std::stol(out));
    } catch (...) {
        return 0;
    }
}

// A file name for a grandchild's pid, removed again at the end of the test.
class PidFile {
public:
    PidFile()
        : path_(std::filesystem::temp_directory_path() /
                ("platform_test_pid_" + std::to_string(getpid()) + "_" + std::to_string(counter_++))) {}
    ~PidFile() { std::filesystem::remove(path_); }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;
    std::string path() const { return path_.string(); }

    // Waits (a bounded time) for the child to write the file.
    pid_t read() const {
        for (int i = 0; i < 500; ++i) {
            pid_t pid = 0;
            if (std::ifstream(path_) >> pid && pid > 0) {
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};
