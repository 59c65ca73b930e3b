#pragma once
// The fake tool's processes that are still running: every run of the fake,
// and every process its `daemon` action starts, writes its id to the file
// FAKE_ZORL_PIDS names.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows.hpp"
#endif

namespace fake_processes {

#ifdef _WIN32
// When the process `process` started, as GetProcessTimes gives it; 0 when it
// cannot tell.
inline unsigned long long start_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}
#endif

/// When the process `pid` started, where the system gives ids again soon
/// after their process ended (Windows), so that the id and its start tell a
/// process apart; 0 elsewhere and when it cannot tell.
inline unsigned long long process_start([[maybe_unused]] long long pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return 0;
    }
    const unsigned long long start = start_of(process);
    CloseHandle(process);
    return start;
#else
    return 0;
#endif
}

// `started`: when the noted process started (process_start: a process with
// that id and another start is another one); 0 when unknown.
inline bool running(long long pid, [[maybe_unused]] unsigned long long started = 0) {
#ifdef _WIN32
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    DWORD code = 0;
    bool active = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    if (active && started != 0) {
        active = start_of(process) == started;
    }
    CloseHandle(process);
    return active;
#else
    // A process that ended but was not reaped yet (a zombie) is not running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
#endif
}

/// The ids noted in `pids` so far, in the order they were noted.
inline std::vector<int> noted_pids(const std::filesystem::path& pids) {
    std::vector<int> noted;
    std::ifstream file(pids);
    for (int pid = 0; file >> pid;) {
        noted.push_back(pid);
    }
    return noted;
}

/// The ids in `pids` of processes still running. A killed process takes a
/// moment to go, so this waits up to two seconds for them.
inline std::vector<long long> left_running(const std::filesystem::path& pids) {
    std::vector<long long> listed;
    std::ifstream file(pids);
    for (long long pid = 0; file >> pid;) {
        listed.push_back(pid);
    }
    // Where the fake noted when each process started (Windows).
    std::map<long long, unsigned long long> started;
    std::ifstream starts(pids.string() + ".started");
    for (long long pid = 0; starts >> pid;) {
        starts >> started[pid];
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<long long> left;
        for (const long long pid : listed) {
            const auto start = started.find(pid);
            if (running(pid, start != started.end() ? start->second : 0)) {
                left.push_back(pid);
            }
        }
        if (left.empty() || std::chrono::steady_clock::now() > give_up) {
            return left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace fake_processes
