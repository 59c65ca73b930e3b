#pragma once
// The processes below this one, as the system shows them under /proc, and
// what keeps a detached process among them: this process as a child
// subreaper, so that an orphan is handed to us instead of to init. Private to
// the POSIX process files. Where the system has neither (the portable
// fallbacks), nothing is found and nothing is kept.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Makes this process the reaper of orphaned descendants; false where the
// system cannot.
bool become_subreaper() noexcept;
// Whether become_subreaper() succeeded.
bool is_subreaper() noexcept;

struct OwnChild {
    pid_t thread;  // the thread of ours it is a child of
    pid_t pid;
};
// The children of every thread of this process.
std::vector<OwnChild> own_children();

// Every process below `root`, not `root` itself, parents before children.
std::vector<pid_t> descendants_of(pid_t root);

enum class ProcessState { Gone, Ended, Running };
struct ProcessStatus {
    // Ended: every thread has exited, and the process is not yet reaped; a
    // leader that ended before its other threads still runs.
    ProcessState state = ProcessState::Gone;
    // When the process started, in clock ticks after boot: with the pid, it
    // names one process, whereas a pid alone may be reused.
    unsigned long long start_time = 0;
};
ProcessStatus process_status(pid_t pid);

enum class EnvironmentMatch { Holds, Lacks, Unreadable };
// Whether the environment block of the process holds every one of `entries`
// ("NAME=value"). Unreadable: nothing could be read, as for a process that has
// ended, one another user's or not dumpable (prctl(PR_SET_DUMPABLE, 0)), one
// with an empty environment, or one in the middle of an exec.
EnvironmentMatch environment_match(pid_t pid, const std::vector<std::string>& entries);

}  // namespace platform
