#include "descriptors_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "native_zorl/system_features.hpp"

#if NATIVE_ZORL_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#endif

namespace platform {

#if NATIVE_ZORL_HAVE_PIPE2

int open_close_on_exec_pipe(int (&ends)[2]) { return pipe2(ends, O_CLOEXEC); }

std::unique_lock<std::shared_mutex> hold_pipes_for_child_start() { return {}; }

#else

namespace {

// Pipes are made under the shared lock and children started under the
// exclusive one, so no child starts between a pipe() and its fcntl().
std::shared_mutex& child_start_mutex() {
    // Never destroyed: a thread still running at exit may start a child.
    alignas(std::shared_mutex) static unsigned char storage[sizeof(std::shared_mutex)];
    static std::shared_mutex* const instance = new (storage) std::shared_mutex;
    return *instance;
}

bool set_close_on_exec(int fd) noexcept {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

int open_close_on_exec_pipe(int (&ends)[2]) {
    const std::shared_lock lock(child_start_mutex());
    if (pipe(ends) != 0) {
        return -1;
    }
    if (!set_close_on_exec(ends[0]) || !set_close_on_exec(ends[1])) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    return 0;
}

std::unique_lock<std::shared_mutex> hold_pipes_for_child_start() {
    return std::unique_lock(child_start_mutex());
}

#endif

int open_process_descriptor(pid_t pid) noexcept {
#if NATIVE_ZORL_HAVE_PIDFD_OPEN
    // Through syscall(): this C library declares the call in a header without
    // C linkage.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace platform
