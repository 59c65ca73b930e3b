#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

extern char** environ;

// The process-descriptor call is used through syscall(): this C library declares
// it in a header without C linkage.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Bytes asked for per read: large enough that a flood of output costs few
// system calls.
constexpr std::size_t read_chunk = 64 * 1024;

class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    void close() noexcept {
        if (fd_ >= 0) {
            // Not retried on EINTR: on Linux the descriptor is gone either way.
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Keeps a pipe end off descriptors 0, 1 and 2 (free when our own standard
// streams are closed), so that placing the child's ends there never clobbers
// another of its ends, and so that every end keeps its close-on-exec flag.
Fd above_standard_streams(Fd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        throw IoError::os(errno);
    }
    return Fd(moved);
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec from the start: a child started by another thread at this
    // moment must not inherit our ends.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw IoError::os(errno);
    }
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    return Pipe{above_standard_streams(std::move(read_end)), above_standard_streams(std::move(write_end))};
}

// ---- the registry of live children ----

struct LiveChild {
    pid_t pid;
    bool own_group;
};

void kill_child(const LiveChild& child) noexcept {
    if (child.own_group) {
        kill(-child.pid, SIGKILL);
    }
    kill(child.pid, SIGKILL);
}

struct Registry {
    std::mutex mutex;
    std::vector<LiveChild> children;
    bool closed = false;  // set by kill_live_children: later children die at once
};

Registry& registry() {
    // Never destroyed: kill_live_children may run while static objects are torn down.
    static Registry* instance = new Registry;
    return *instance;
}

void register_child(LiveChild child) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.children.push_back(child);
    if (r.closed) {
        kill_child(child);
    }
}

void unregister_child_locked(Registry& r, pid_t pid) {
    std::erase_if(r.children, [pid](const LiveChild& child) { return child.pid == pid; });
}

// A started child, killed and reaped when it is dropped before it was waited for.
// A child stays in the registry until it is reaped, so that its pid cannot be
// reused by an unrelated process while kill_live_children may still signal it.
class Child {
public:
    Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {
        try {
            register_child({pid, own_group});
        } catch (...) {
            kill_and_reap();
            throw;
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill_and_reap(); }

    // Waits until the child has ended, without reaping it. False when the
    // deadline passed first.
    bool wait_for_exit(const Deadline& deadline) {
        if (deadline) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
                throw IoError::os(errno);
            }
            if (info.si_pid == pid_) {
                return true;
            }
            Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
            if (pidfd.is_open()) {
                return wait_readable(pidfd.get(), deadline);
            }
            // Without process descriptors (old kernels) the wait is unbounded.
        }
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) {
                throw IoError::os(errno);
            }
        }
        return true;
    }

    // Reaps the ended child; its exit code, or nothing when a signal ended it.
    std::optional<int> reap() {
        int status = 0;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            unregister_child_locked(r, pid_);
            reaped_ = true;
            // The child has ended already: this does not block.
            while (waitpid(pid_, &status, 0) < 0) {
                if (errno != EINTR) {
                    throw IoError::os(errno);
                }
            }
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return std::nullopt;
    }

    void kill_and_reap() noexcept {
        if (reaped_) {
            return;
        }
        reaped_ = true;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            unregister_child_locked(r, pid_);
            kill_child({pid_, own_group_});
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    static bool wait_readable(int fd, const Deadline& deadline);

private:
    pid_t pid_;
    bool own_group_;
    bool reaped_ = false;
};

Deadline deadline_after(std::chrono::milliseconds limit) {
    const auto now = Clock::now();
    if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return std::nullopt;
    }
    return now + limit;
}

// Milliseconds to pass to poll(): -1 for no deadline, rounded up so that a wake-up
// never comes before the deadline.
int poll_timeout(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool deadline_passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

int checked_poll(pollfd* fds, nfds_t count, const Deadline& deadline) {
    for (;;) {
        const int ready = poll(fds, count, poll_timeout(deadline));
        if (ready >= 0) {
            return ready;
        }
        if (errno != EINTR) {
            throw IoError::os(errno);
        }
    }
}

bool Child::wait_readable(int fd, const Deadline& deadline) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        if (checked_poll(&entry, 1, deadline) > 0) {
            return true;
        }
        if (deadline_passed(deadline)) {
            return false;
        }
    }
}

// Reads one pipe to its end straight into the result string. The string is
// grown ahead of the reads and cut to the bytes read at the end.
class Drain {
public:
    Drain(Fd fd, std::string& into) : fd_(std::move(fd)), into_(into) {}
    ~Drain() { into_.resize(used_); }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    bool is_open() const noexcept { return fd_.is_open(); }
    int fd() const noexcept { return fd_.get(); }

    void read_some() {
        if (into_.size() - used_ < read_chunk) {
            into_.resize(used_ + std::max(read_chunk, used_));
        }
        const ssize_t count = ::read(fd_.get(), into_.data() + used_, into_.size() - used_);
        if (count > 0) {
            used_ += static_cast<std::size_t>(count);
        } else if (count == 0) {
            fd_.close();
        } else if (errno != EINTR && errno != EAGAIN) {
            // A stream that could not be read whole counts as empty, rather
            // than as a piece that might pass for all of it.
            used_ = 0;
            fd_.close();
        }
    }

private:
    Fd fd_;
    std::string& into_;
    std::size_t used_ = 0;
};

// Writes the input without blocking, as far as the pipe takes it.
class Feed {
public:
    Feed(Fd fd, std::string_view bytes) : fd_(std::move(fd)), bytes_(bytes) {
        if (bytes_.empty()) {
            fd_.close();  // the child sees the end of its input at once
        } else if (fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK) != 0) {
            throw IoError::os(errno);
        }
    }

    bool is_open() const noexcept { return fd_.is_open(); }
    int fd() const noexcept { return fd_.get(); }

    void write_some() {
        while (!bytes_.empty()) {
            const ssize_t count = ::write(fd_.get(), bytes_.data(), bytes_.size());
            if (count > 0) {
                bytes_.remove_prefix(static_cast<std::size_t>(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else if (count < 0 && errno == EAGAIN) {
                return;
            } else {
                break;  // the child closed its input or ended: not an error
            }
        }
        fd_.close();
    }

private:
    Fd fd_;
    std::string_view bytes_;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void check_spec(const ProcessSpec& spec) {
    bool nul = has_nul(spec.program);
    for (const auto& argument : spec.arguments) {
        nul = nul || has_nul(argument);
    }
    for (const auto& [name, value] : spec.environment) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw IoError::with_message(ErrorKind::InvalidInput,
                                        "environment variable name is empty or contains '=': " + quoted(name));
        }
        nul = nul || has_nul(name) || (value && has_nul(*value));
    }
    if (nul) {
        throw IoError::with_message(ErrorKind::InvalidInput, "nul byte found in program, argument or environment");
    }
}

std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& change : spec.environment) {
        const std::string& name = change.first;
        std::erase_if(entries, [&name](const std::string& entry) {
            return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
        });
        if (change.second) {
            entries.push_back(name + '=' + *change.second);
        }
    }
    return entries;
}

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool own_group) {
        check(posix_spawnattr_init(&attributes_));
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            check(posix_spawnattr_setpgroup(&attributes_, 0));
        }
        check(posix_spawnattr_setsigdefault(&attributes_, &all));
        check(posix_spawnattr_setsigmask(&attributes_, &none));
        check(posix_spawnattr_setflags(&attributes_, flags));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

    static void check(int status) {
        if (status != 0) {
            throw IoError::os(status);
        }
    }

private:
    posix_spawnattr_t attributes_;
};

class FileActions {
public:
    FileActions() { SpawnAttributes::check(posix_spawn_file_actions_init(&actions_)); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void place(const Fd& fd, int target) {
        SpawnAttributes::check(posix_spawn_file_actions_adddup2(&actions_, fd.get(), target));
    }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts the program. `input` may be absent: the child then shares our standard input.
pid_t spawn(const ProcessSpec& spec, const Fd* input, const Fd& output, const Fd& error, bool own_group) {
    check_spec(spec);
    std::vector<char*> argv;
    argv.reserve(spec.arguments.size() + 2);
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& argument : spec.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    std::vector<char*> envp;
    char** env = environ;
    if (!spec.environment.empty()) {
        entries = child_environment(spec);
        envp.reserve(entries.size() + 1);
        for (auto& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }

    SpawnAttributes attributes(own_group);
    FileActions actions;
    // Only these three ends are inherited: dup2 clears close-on-exec on the copy.
    if (input != nullptr) {
        actions.place(*input, STDIN_FILENO);
    }
    actions.place(output, STDOUT_FILENO);
    actions.place(error, STDERR_FILENO);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program path is used as given. A
    // program that cannot be executed is reported here, not as an exit code.
    const int status = posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), env);
    if (status != 0) {
        throw IoError::os(status);
    }
    return pid;
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
    // Feeding a child that stops reading must give an error, never end us.
    static std::once_flag pipes_prepared;
    std::call_once(pipes_prepared, prepare_process_environment);
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    // Our children stay in our process group, so that a Ctrl-C at the terminal reaches them too.
    Child child(spawn(spec, &input.read, output.write, error.write, false), false);
    input.read.close();
    output.write.close();
    error.write.close();

    ProcessResult result;
    {
        Feed feed(std::move(input.write), spec.input ? std::string_view(*spec.input) : std::string_view());
        Drain out(std::move(output.read), result.out);
        Drain err(std::move(error.read), result.err);
        Drain* drains[2] = {&out, &err};
        while (feed.is_open() || out.is_open() || err.is_open()) {
            // Entry 0 is the input; entries 1 and 2 the outputs. A closed
            // descriptor (-1) is skipped by poll().
            pollfd fds[3] = {{feed.fd(), POLLOUT, 0}, {out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}};
            checked_poll(fds, 3, std::nullopt);
            if (fds[0].revents != 0) {
                feed.write_some();
            }
            for (std::size_t i = 0; i < 2; ++i) {
                if (fds[i + 1].revents != 0) {
                    drains[i]->read_some();
                }
            }
        }
    }
    child.wait_for_exit(std::nullopt);
    result.exit_code = child.reap();
    return result;
}

struct BackgroundProcess::State {
    State(pid_t pid, Fd out, Fd err) : child(pid, true), output(std::move(out)), error(std::move(err)) {}
    Child child;
    Fd output;
    Fd error;
};

BackgroundProcess BackgroundProcess::start(const ProcessSpec& spec) {
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    // A group of its own, so that whatever it starts can be killed with it.
    const pid_t pid = spawn(spec, nullptr, output.write, error.write, true);
    auto state = std::make_unique<State>(pid, std::move(output.read), std::move(error.read));
    return BackgroundProcess(state.release());
}

BackgroundProcess::~BackgroundProcess() { delete state_; }

std::optional<ProcessResult> BackgroundProcess::wait(std::chrono::milliseconds limit) {
    if (state_ == nullptr) {
        throw IoError::with_message(ErrorKind::InvalidInput, "background process already waited for");
    }
    // Whatever happens below, the process is consumed: dropping the state kills
    // and reaps a child that was not reaped.
    const std::unique_ptr<State> state(std::exchange(state_, nullptr));
    const Deadline deadline = deadline_after(limit);

    ProcessResult result;
    {
        Drain out(std::move(state->output), result.out);
        Drain err(std::move(state->error), result.err);
        Drain* drains[2] = {&out, &err};
        while (out.is_open() || err.is_open()) {
            pollfd fds[2] = {{out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}};
            if (checked_poll(fds, 2, deadline) == 0) {
                if (deadline_passed(deadline)) {
                    // Also covers a grandchild that still holds the pipes after the child ended.
                    return std::nullopt;
                }
                continue;
            }
            for (std::size_t i = 0; i < 2; ++i) {
                if (fds[i].revents != 0) {
                    drains[i]->read_some();
                }
            }
        }
    }
    if (!state->child.wait_for_exit(deadline)) {
        return std::nullopt;
    }
    result.exit_code = state->child.reap();
    return result;
}

void kill_live_children() noexcept {
    Registry& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        r.closed = true;
        for (const LiveChild& child : r.children) {
            kill_child(child);
        }
    } catch (...) {
        // The lock could not be taken: nothing more can be done.
    }
}

void prepare_process_environment() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0) {
        throw IoError::os(errno);
    }
}

}  // namespace platform
