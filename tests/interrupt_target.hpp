#pragma once
// A program started as a process group of its own, as a shell with job control
// starts a command, so that a test can interrupt it the way a terminal does:
// one signal to the whole group. POSIX systems only.

#include "tests/file_contents.hpp"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace interrupt_target {

using Clock = std::chrono::steady_clock;

using test_files::read_file;

/// Waits until `done` holds, looking every 10 ms, for at most `limit`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether a /proc stat line shows a thread that still runs: "pid (command)
// state ...", the state after the last parenthesis.
inline bool stat_shows_running(const std::string& path) {
    std::ifstream stat(path);
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

/// One line of /proc/PID/status, such as "ShdPnd" (the signals pending for the
/// whole process, in hexadecimal) or "State".
inline std::string status_field(int pid, const std::string& name) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + ":\t")) {
            return line.substr(name.size() + 2);
        }
    }
    return "";
}

/// Whether the process has not yet taken a signal sent to it.
inline bool signal_pending(int pid, int signal) {
    const std::string mask = status_field(pid, "ShdPnd");
    return !mask.empty() && ((std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1) != 0;
}

/// Whether a process of that id still exists and has not ended: a zombie
/// (ended, not yet reaped by whoever inherited it) counts as gone, unless
/// another of its threads runs (its first one may have called pthread_exit).
inline bool process_alive(int pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    if (stat_shows_running(process + "/stat")) {
        return true;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator thread(process + "/task", error), end; !error && thread != end;
         thread.increment(error)) {
        if (stat_shows_running(thread->path().string() + "/stat")) {
            return true;
        }
    }
    return false;
}

class Group {
public:
    struct Options {
        std::vector<std::string> arguments = {};  ///< the program first
        std::vector<std::pair<std::string, std::string>> environment = {};  ///< set on top of ours
        std::vector<int> ignored_signals = {};  ///< ignored from the start, as nohup does
        /// Standard output and standard error go to output/stdout and output/stderr.
        std::filesystem::path output = {};
    };

    explicit Group(const Options& options) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            entries.emplace_back(*entry);
        }
        for (const auto& [name, value] : options.environment) {
            std::erase_if(entries, [&name](const std::string& e) { return e.starts_with(name + "="); });
            entries.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> arguments = options.arguments;
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const std::string out = (options.output / "stdout").string();
        const std::string err = (options.output / "stderr").string();

        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            setpgid(0, 0);
            struct sigaction action {};
            sigemptyset(&action.sa_mask);
            for (int signal = 1; signal < NSIG; ++signal) {
                action.sa_handler = SIG_DFL;
                for (const int ignored : options.ignored_signals) {
                    if (ignored == signal) {
                        action.sa_handler = SIG_IGN;
                    }
                }
                sigaction(signal, &action, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = open("/dev/null", O_RDONLY);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out_fd < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
                _exit(127);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Set from both sides, so that the group exists before we signal it.
        if (pid_ > 0) {
            setpgid(pid_, pid_);
        }
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group() {
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGKILL);
            int ignored = 0;
            waitpid(pid_, &ignored, 0);
        }
    }

    bool started() const noexcept { return pid_ > 0; }
    int pid() const noexcept { return pid_; }

    /// One signal to every process of the group, as a terminal sends it.
    void interrupt(int signal) const { kill(-pid_, signal); }

    /// The wait status once the program has ended, within `limit`; nothing when it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        if (status_) {
            return status_;
        }
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            poll(&entry, 1, static_cast<int>(limit.count()));
            close(pidfd);
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// How a wait status reads in a failure message.
inline std::string describe(const std::optional<int>& status) {
    if (!status) {
        return "still running";
    }
    if (WIFSIGNALED(*status)) {
        return std::string("killed by ") + sigabbrev_np(WTERMSIG(*status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

inline std::string killed_by(int signal) { return std::string("killed by ") + sigabbrev_np(signal); }

}  // namespace interrupt_target
