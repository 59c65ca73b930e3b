#include "descendants_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "native_zorl/system_features.hpp"

#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

std::atomic<bool> subreaper{false};

#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
// A process's environment is bounded by the system's argument limit; this
// bounds a read should /proc give more.
constexpr std::size_t environment_limit = 16 * 1024 * 1024;

// The whole file, up to `limit` bytes; empty when it cannot be read.
std::string read_proc_file(const std::string& path, std::size_t limit) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[4096];
    while (bytes.size() < limit) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return bytes;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number as /proc writes its ids and counts: digits alone,
// none when there are none or they do not fit.
template <typename Number>
std::optional<Number> decimal(std::string_view text) {
    Number value{};
    const char* const end = text.data() + text.size();
    if (text.empty() || !is_digit(text.front()) || std::from_chars(text.data(), end, value).ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The numbers in a list of them, whatever stands between them.
std::vector<pid_t> numbers_in(std::string_view text) {
    std::vector<pid_t> numbers;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) {
            ++at;
        }
        if (const auto number = decimal<pid_t>(text.substr(start, at - start))) {
            numbers.push_back(*number);
        }
        at = std::max(at, start + 1);
    }
    return numbers;
}

// The threads of a process, by their ids.
std::vector<pid_t> threads_of(const std::string& process) {
    std::vector<pid_t> threads;
    DIR* const directory = opendir(("/proc/" + process + "/task").c_str());
    if (directory == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(directory)) {
        if (const auto thread = decimal<pid_t>(entry->d_name)) {
            threads.push_back(*thread);
        }
    }
    closedir(directory);
    return threads;
}

// A thread's children, as Linux lists them.
std::vector<pid_t> children_of_thread(const std::string& process, pid_t thread) {
    return numbers_in(read_proc_file("/proc/" + process + "/task/" + std::to_string(thread) + "/children", 1 << 20));
}
#endif

}  // namespace

bool become_subreaper() noexcept {
#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
        subreaper = true;
    }
#endif
    return subreaper;
}

bool is_subreaper() noexcept { return subreaper; }

std::vector<OwnChild> own_children() {
    std::vector<OwnChild> children;
#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
    const std::string self = std::to_string(getpid());
    for (const pid_t thread : threads_of(self)) {
        for (const pid_t child : children_of_thread(self, thread)) {
            children.push_back({thread, child});
        }
    }
#endif
    return children;
}

std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<pid_t> found;
#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
    std::vector<pid_t> parents{root};
    // Bounded: pids cannot repeat in a tree, but a pid reused while we read
    // could make a cycle of what we saw.
    constexpr std::size_t limit = 1 << 16;
    for (std::size_t next = 0; next < parents.size() && parents.size() < limit; ++next) {
        const std::string process = std::to_string(parents[next]);
        for (const pid_t thread : threads_of(process)) {
            for (const pid_t child : children_of_thread(process, thread)) {
                if (std::find(parents.begin(), parents.end(), child) == parents.end()) {
                    parents.push_back(child);
                }
            }
        }
    }
    found.assign(parents.begin() + 1, parents.end());
#else
    (void)root;
#endif
    return found;
}

#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
namespace {
// The state letter of a /proc stat line, which follows the last parenthesis
// (a command may hold any); 0 when there is none.
char state_in(const std::string& stat) {
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

bool has_ended(char state) { return state == 'Z' || state == 'X'; }

// Whether a thread of the process other than its leader still runs: a leader
// that called pthread_exit is a zombie while the rest of its threads go on.
bool has_live_thread(const std::string& process) {
    for (const pid_t thread : threads_of(process)) {
        const char state = state_in(read_proc_file("/proc/" + process + "/task/" + std::to_string(thread) + "/stat", 4096));
        if (state != '\0' && !has_ended(state)) {
            return true;
        }
    }
    return false;
}
}  // namespace
#endif

ProcessStatus process_status(pid_t pid) {
    ProcessStatus status;
#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
    const std::string process = std::to_string(pid);
    const std::string stat = read_proc_file("/proc/" + process + "/stat", 4096);
    // "pid (command) state ...": the start time is the 22nd field, the 20th
    // after the state.
    const char state = state_in(stat);
    if (state == '\0') {
        return status;
    }
    status.state = has_ended(state) && !has_live_thread(process) ? ProcessState::Ended : ProcessState::Running;
    std::string_view fields = std::string_view(stat).substr(stat.rfind(')') + 2);
    for (int field = 3; field < 22; ++field) {
        const auto space = fields.find(' ');
        fields.remove_prefix(space == std::string_view::npos ? fields.size() : space + 1);
    }
    status.start_time = decimal<unsigned long long>(fields.substr(0, fields.find(' '))).value_or(0);
#else
    (void)pid;
#endif
    return status;
}

EnvironmentMatch environment_match(pid_t pid, const std::vector<std::string>& entries) {
#if NATIVE_ZORL_HAVE_CHILD_SUBREAPER
    const std::string process = std::to_string(pid);
    std::string environment = read_proc_file("/proc/" + process + "/environ", environment_limit);
    // A leader that has ended shows none; the threads still running share
    // the process's memory, and show it.
    if (environment.empty()) {
        for (const pid_t thread : threads_of(process)) {
            environment =
                read_proc_file("/proc/" + process + "/task/" + std::to_string(thread) + "/environ", environment_limit);
            if (!environment.empty()) {
                break;
            }
        }
    }
    if (environment.empty()) {
        return EnvironmentMatch::Unreadable;
    }
    std::vector<std::string_view> present;
    for (std::string_view rest = environment; !rest.empty();) {
        const auto end = rest.find('\0');
        present.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const bool holds = std::all_of(entries.begin(), entries.end(), [&present](const std::string& entry) {
        return std::find(present.begin(), present.end(), entry) != present.end();
    });
    return holds ? EnvironmentMatch::Holds : EnvironmentMatch::Lacks;
#else
    (void)pid;
    (void)entries;
    return EnvironmentMatch::Unreadable;
#endif
}

}  // namespace platform
