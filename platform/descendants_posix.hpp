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
// Ended: exited and not yet reaped.
ProcessState process_state(pid_t pid);

// Whether the environment the process was started with holds every one of
// `entries` ("NAME=value"); false when it cannot be read (ended, another user's).
bool environment_holds(pid_t pid, const std::vector<std::string>& entries);

}  // namespace platform
