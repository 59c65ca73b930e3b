#include "orphans_posix.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "deadline.hpp"
#include "descendants_posix.hpp"

namespace platform {

namespace {

// One process: a pid alone may name another process once the first is reaped.
struct ProcessId {
    pid_t pid;
    unsigned long long start_time;
    bool operator==(const ProcessId&) const = default;
};

// Kept with the registry locked.
struct Noted {
    // The children this process had before it kept orphans, and what they
    // had started: never ended here.
    std::vector<ProcessId> present_at_start;
    // Orphans whose environment a sweep could not read at either look: the
    // next sweep spares itself the second look at them.
    std::vector<ProcessId> unreadable;
};

Noted& noted() {
    // Never destroyed: kill_live_children may run while static objects are torn down.
    static Noted* const instance = new Noted;
    return *instance;
}

bool contains(const std::vector<ProcessId>& ids, const ProcessId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Long enough for an exec to reach the new program's environment, which /proc
// shows empty until then; short, as it may delay the end of a tool run.
constexpr std::chrono::milliseconds second_look{2};

// Found first: once the process is gone, what it started is handed to us.
void end_with_descendants(pid_t pid) {
    for (const pid_t below : descendants_of(pid)) {
        kill(below, SIGKILL);
    }
    kill(pid, SIGKILL);
}

// Ends the orphan, with all below it, when its environment holds `marks`,
// and adds it to `ended`; gives what its environment showed.
EnvironmentMatch end_if_marked(pid_t pid, const std::vector<std::string>& marks, std::vector<pid_t>& ended) {
    const EnvironmentMatch match = environment_match(pid, marks);
    if (match == EnvironmentMatch::Holds) {
        end_with_descendants(pid);
        ended.push_back(pid);
    }
    return match;
}

// Looks once more, a moment later, at the orphans whose environment could not
// be read, leaving out those known to stay so; ends each that now holds
// `marks`, and adds it to `ended`.
void look_again(const std::vector<ProcessId>& unreadable, const std::vector<std::string>& marks,
                const ListedChildren& registry, LiveChild::RegistryLock& held, std::vector<pid_t>& ended) {
    Noted& known = noted();
    std::vector<ProcessId> still;
    std::vector<ProcessId> fresh;
    for (const ProcessId& id : unreadable) {
        (contains(known.unreadable, id) ? still : fresh).push_back(id);
    }
    if (!fresh.empty()) {
        held.unlock();
        std::this_thread::sleep_for(second_look);
        held.lock();
    }
    for (const ProcessId& id : fresh) {
        // Orphans are reaped only under the lock: a running one with the same
        // start time is still the same unreaped orphan of ours.
        const ProcessStatus status = process_status(id.pid);
        if (status.state != ProcessState::Running || status.start_time != id.start_time || registry.listed(id.pid)) {
            continue;
        }
        if (end_if_marked(id.pid, marks, ended) == EnvironmentMatch::Unreadable) {
            still.push_back(id);
        }
    }
    known.unreadable = std::move(still);
}

bool among(const std::vector<pid_t>& threads, pid_t thread) {
    return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

}  // namespace

void keep_orphans(const LiveChild::RegistryLock&) noexcept {
    if (!become_subreaper()) {
        return;
    }
    try {
        Noted& known = noted();
        for (const OwnChild& child : own_children()) {
            std::vector<pid_t> family = descendants_of(child.pid);
            family.push_back(child.pid);
            for (const pid_t pid : family) {
                const ProcessStatus status = process_status(pid);
                if (status.state != ProcessState::Gone) {
                    known.present_at_start.push_back({pid, status.start_time});
                }
            }
        }
    } catch (...) {
        // Out of memory: what a wrapper started may be ended with the orphans.
    }
}

void end_orphans_of_run(const std::vector<std::string>& marks, const ListedChildren& registry,
                        LiveChild::RegistryLock& held) noexcept {
    if (!is_subreaper()) {
        return;
    }
    try {
        const bool ours = !marks.empty() && !registry.carry(marks);
        // Each round ends what the last one handed to us; bounded in case a
        // process forks as fast as we kill.
        for (int round = 0; round < 64; ++round) {
            const std::vector<pid_t> starting = registry.starting_threads();
            std::vector<pid_t> ended;
            std::vector<ProcessId> unreadable;
            for (const OwnChild& child : own_children()) {
                if (registry.listed(child.pid) || among(starting, child.thread)) {
                    continue;
                }
                const ProcessStatus status = process_status(child.pid);
                const ProcessId id{child.pid, status.start_time};
                if (status.state == ProcessState::Ended) {
                    int ignored = 0;
                    waitpid(child.pid, &ignored, WNOHANG);
                    continue;
                }
                if (status.state != ProcessState::Running || !ours || contains(noted().present_at_start, id)) {
                    continue;
                }
                if (end_if_marked(child.pid, marks, ended) == EnvironmentMatch::Unreadable) {
                    unreadable.push_back(id);
                }
            }
            if (round == 0 && !unreadable.empty()) {
                look_again(unreadable, marks, registry, held, ended);
            }
            if (ended.empty()) {
                return;
            }
            for (const pid_t pid : ended) {
                int ignored = 0;
                while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }
        }
    } catch (...) {
        // Out of memory: what is left is ended when the program ends.
    }
}

void end_every_orphan(const ListedChildren& registry, LiveChild::RegistryLock& held) noexcept {
    const Deadline give_up = deadline_after(std::chrono::milliseconds(500));
    try {
        for (;;) {
            const std::vector<pid_t> starting = registry.starting_threads();
            bool running = false;
            std::vector<pid_t> with_child;
            for (const OwnChild& child : own_children()) {
                if (registry.listed(child.pid)) {
                    continue;
                }
                with_child.push_back(child.thread);
                // Without a subreaper no orphan is ours: only a child being started.
                if (!is_subreaper() && !among(starting, child.thread)) {
                    continue;
                }
                const ProcessStatus status = process_status(child.pid);
                if (status.state != ProcessState::Running ||
                    contains(noted().present_at_start, {child.pid, status.start_time})) {
                    continue;
                }
                running = true;
                end_with_descendants(child.pid);
            }
            const bool waiting_for_start = std::any_of(starting.begin(), starting.end(),
                                                       [&](pid_t thread) { return !among(with_child, thread); });
            if ((!running && !waiting_for_start) || deadline_passed(give_up)) {
                return;
            }
            // Ended processes take a moment to go and hand over their children.
            held.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            held.lock();
        }
    } catch (...) {
        // Out of memory, or the lock: ending anyway.
    }
}

}  // namespace platform
