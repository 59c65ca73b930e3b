#pragma once
// Checks on the processes a test started.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>
using ProcessId = DWORD;
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
using ProcessId = pid_t;
#endif

#ifdef _WIN32
// Whether the open process ends within five seconds.
inline bool ends_soon(HANDLE process) { return WaitForSingleObject(process, 5000) == WAIT_OBJECT_0; }

// Whether the process is gone or has ended; waits up to five seconds for that.
inline bool ended(ProcessId pid) {
    const platform::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !process.is_open() || ends_soon(process.get());
}

// When the process was created, as a count of 100 ns ticks; 0 when it cannot be read.
inline unsigned long long creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Whether no process we started is still running. A process being killed is
// still listed until the system has ended it, which on a loaded machine (and
// under wine) takes a moment after the kill returned: waits up to five
// seconds for each one listed. A listed parent id is only a number, reused
// once its process is gone: a process made before us is not our child.
inline bool no_children_left() {
    const unsigned long long we_started = creation_time(GetCurrentProcess());
    std::vector<ProcessId> listed;
    {
        const platform::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more != FALSE;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (entry.th32ParentProcessID == GetCurrentProcessId()) {
                listed.push_back(entry.th32ProcessID);
            }
        }
    }
    for (const ProcessId pid : listed) {
        const platform::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        if (!process.is_open() || creation_time(process.get()) < we_started) {
            continue;  // gone, or made before us
        }
        if (!ends_soon(process.get())) {
            return false;
        }
    }
    return true;
}
#else
// Whether the process is gone or has ended (a zombie waiting for its new parent
// to reap it); waits up to five seconds for that.
inline bool ended(ProcessId pid) {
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
#endif

// The pid a fake child in mode "daemon" or "daemon-hang" wrote as its output, or 0.
inline ProcessId pid_in(const std::string& out) {
    try {
        return static_cast<ProcessId>(std::stoul(out));
    } catch (...) {
        return 0;
    }
}

// A file name for a grandchild's pid, removed again at the end of the test.
class PidFile {
public:
    PidFile()
        : path_(std::filesystem::temp_directory_path() /
                ("platform_test_pid_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 "_" + std::to_string(counter_++))) {}
    ~PidFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;
    std::string path() const { return path_.string(); }

    // Waits (a bounded time) for the child to write the file.
    ProcessId read() const {
        for (int i = 0; i < 500; ++i) {
            ProcessId pid = 0;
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
