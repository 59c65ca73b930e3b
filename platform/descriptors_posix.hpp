#pragma once
// Descriptors the POSIX process layer opens: pipes that no child may inherit,
// and process descriptors. Where the system lacks the Linux calls for them,
// portable fallbacks take their place (see cmake/system_features.cmake).

#include <sys/types.h>

#include <mutex>
#include <shared_mutex>

namespace platform {

// Makes a pipe whose ends are close-on-exec before any child can be started:
// 0, or -1 with errno set.
int open_close_on_exec_pipe(int (&ends)[2]);

// A descriptor that poll() reports readable once the child `pid` has exited;
// -1 with errno set where the system or the moment gives none.
int open_process_descriptor(pid_t pid) noexcept;

// To be held while a child is started: it then inherits no pipe end still
// waiting for its close-on-exec flag. Holds nothing where a pipe is made
// close-on-exec at once.
std::unique_lock<std::shared_mutex> hold_pipes_for_child_start();

}  // namespace platform
