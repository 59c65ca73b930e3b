#pragma once
// The fake tool's processes that are still running: every run of the fake,
// and every process its `daemon` action starts, writes its id to the file
// FAKE_ZORL_PIDS names.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows.hpp"
#endif

namespace fake_processes {

inline bool running(long long pid) {
#ifdef _WIN32
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    DWORD code = 0;
    const bool active = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<long long> left;
        for (const long long pid : listed) {
            if (running(pid)) {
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
