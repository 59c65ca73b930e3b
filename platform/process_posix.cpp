#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "captured_output.hpp"
#include "deadline.hpp"
#include "descendants_posix.hpp"
#include "descriptors_posix.hpp"
#include "live_children.hpp"
#include "orphans_posix.hpp"
#include "process_validation.hpp"

extern char** environ;

namespace platform {

namespace {

// What is read from a pipe after its writers were killed: what they wrote
// until then, bounded in case a writer escaped the kill.
constexpr std::size_t leftover_limit = 1024 * 1024;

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
    if (open_close_on_exec_pipe(fds) != 0) {
        throw IoError::os(errno);
    }
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    return Pipe{above_standard_streams(std::move(read_end)), above_standard_streams(std::move(write_end))};
}

}  // namespace

// Pieces of captured output come straight from the kernel, and go straight back.
char* allocate_pages(std::size_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(pages);
}

void release_pages(char* pages, std::size_t size) noexcept { munmap(pages, size); }

namespace {

// Milliseconds to pass to poll(): -1 for no deadline.
int poll_timeout(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const long long ms = milliseconds_left(*deadline);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void checked_poll(pollfd* fds, nfds_t count, const Deadline& deadline) {
    while (poll(fds, count, poll_timeout(deadline)) < 0) {
        if (errno != EINTR) {
            throw IoError::os(errno);
        }
    }
}

// A started child, the leader of a process group of its own; killed with its
// group and reaped when it is dropped unreaped. It stays in the registry until
// it is reaped: until then neither its pid nor its group's id can be reused by
// an unrelated process that kill_live_children would then signal. What it
// leaves behind once it is reaped is for the orphan policy (orphans_posix.hpp).
class Child final : public LiveChild {
public:
    Child(pid_t pid, std::vector<std::string> marks) noexcept : pid_(pid), marks_(std::move(marks)) { enlist(); }
    ~Child() { kill_and_reap(); }

    pid_t pid() const noexcept { return pid_; }

    // The child and everything in its group, and what it started that left
    // the group but still has a parent among its descendants.
    void kill_all() const noexcept override {
        try {
            // Found first: once the child is gone, its children are ours.
            const std::vector<pid_t> below = descendants_of(pid_);
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            for (const pid_t pid : below) {
                kill(pid, SIGKILL);
            }
        } catch (...) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
    }

    // Whether the child has ended, without reaping it.
    bool has_exited() const {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
            throw IoError::os(errno);
        }
        return info.si_pid == pid_;
    }

    // Waits, without a bound, until the child has ended, without reaping it.
    void wait_for_exit() const {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) {
                throw IoError::os(errno);
            }
        }
    }

    // Reaps the ended child, first killing whatever it left in its group: its
    // exit code, or nothing when a signal ended it. A child that could not be
    // reaped stays owned, so that dropping it kills and reaps it after all.
    // The orphans its run left are ended too, as far as they can be told.
    std::optional<int> reap() {
        int status = 0;
        {
            RegistryLock lock = lock_registry();
            // While the leader is unreaped, its group's id names no other group.
            kill(-pid_, SIGKILL);
            // The child has ended already: this does not block.
            while (waitpid(pid_, &status, 0) < 0) {
                const int error = errno;
                if (error == EINTR) {
                    continue;
                }
                if (error == ECHILD) {
                    // Reaped behind our back: nothing is left to kill or reap.
                    delist(lock);
                }
                throw IoError::os(error);
            }
            delist(lock);
            end_orphans_of_run(marks_, Listed(lock), lock);
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return std::nullopt;
    }

    // The registry as the orphan sweeps see it, with its lock held: in a
    // program that starts its children only here, a child of ours that is
    // neither listed nor being started is an orphan.
    class Listed final : public ListedChildren {
    public:
        explicit Listed(const RegistryLock& held) noexcept : held_(held) {}

        bool listed(pid_t pid) const noexcept override {
            for (const LiveChild* child = first_listed(held_); child != nullptr; child = child->next_listed()) {
                if (static_cast<const Child*>(child)->pid_ == pid) {
                    return true;
                }
            }
            return false;
        }

        std::vector<pid_t> starting_threads() const override {
            std::vector<pid_t> threads;
            for (const ChildStart* start = first_start(held_); start != nullptr; start = start->next()) {
                threads.push_back(static_cast<pid_t>(start->thread()));
            }
            return threads;
        }

        bool carry(const std::vector<std::string>& marks) const noexcept override {
            for (const LiveChild* child = first_listed(held_); child != nullptr; child = child->next_listed()) {
                if (static_cast<const Child*>(child)->marks_ == marks) {
                    return true;
                }
            }
            return false;
        }

    private:
        const RegistryLock& held_;
    };

private:
    void kill_and_reap() noexcept {
        // Delisted only once reaped.
        if (!is_listed()) {
            return;
        }
        try {
            RegistryLock lock = lock_registry();
            kill_all();
            // Reaped before it is delisted, so that no sweep takes it for an orphan.
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            delist(lock);
            end_orphans_of_run(marks_, Listed(lock), lock);
        } catch (...) {
            // The lock could not be taken: the child stays listed and is killed
            // with the rest when the program ends.
        }
    }

    pid_t pid_;
    // The variables the run set, "NAME=value": what its processes inherit.
    std::vector<std::string> marks_;
};

// Tells when a child has exited: through a process descriptor, which poll()
// reports readable then. Without one (an old kernel, a system without them, or
// no descriptor left) the child is looked at every `fallback_check` instead.
class ExitWatch {
public:
    explicit ExitWatch(const Child& child)
        : child_(child), pidfd_(open_process_descriptor(child.pid())) {}

    // The descriptor to poll for reading, or -1.
    int fd() const noexcept { return pidfd_.get(); }
    // When poll() must return at the latest so that an exit is seen.
    Deadline next_check() const { return pidfd_.is_open() ? Deadline() : deadline_after(fallback_check); }
    // Whether the child has exited, given what poll() reported for fd().
    bool exited(short revents) const { return pidfd_.is_open() ? revents != 0 : child_.has_exited(); }

    // Waits until the child has exited; false when the deadline passed first.
    bool wait(const Deadline& deadline) const {
        if (!deadline) {
            child_.wait_for_exit();
            return true;
        }
        for (;;) {
            pollfd entry{fd(), POLLIN, 0};
            checked_poll(&entry, 1, earliest(deadline, next_check()));
            if (exited(entry.revents)) {
                return true;
            }
            if (deadline_passed(deadline)) {
                return false;
            }
        }
    }

private:
    static constexpr std::chrono::milliseconds fallback_check{20};
    const Child& child_;
    Fd pidfd_;
};

// Reads one pipe to its end.
class Drain {
public:
    Drain(Fd fd, const OutputKeeping& keeping, OutputStream stream) : fd_(std::move(fd)), output_(keeping, stream) {}

    bool is_open() const noexcept { return fd_.is_open(); }
    int fd() const noexcept { return fd_.get(); }
    // Past its limit, or its file cannot be written: the run must end.
    bool stopped() const noexcept { return output_.stopped(); }
    bool over_limit() const noexcept { return output_.over_limit(); }

    // Reads once; returns what read() returned, with errno kept.
    ssize_t read_some() {
        const std::span<char> space = output_.space();
        const ssize_t count = ::read(fd_.get(), space.data(), space.size());
        if (count > 0) {
            output_.commit(static_cast<std::size_t>(count));
        } else if (count == 0) {
            fd_.close();
        } else if (errno != EINTR && errno != EAGAIN) {
            const int error = errno;
            output_.discard();
            fd_.close();
            errno = error;
        }
        return count;
    }

    // Reads what the pipe holds now, without waiting for more, and closes it.
    void read_leftover() {
        if (fd_.is_open() && fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK) == 0) {
            std::size_t taken = 0;
            while (fd_.is_open() && !output_.stopped() && taken < leftover_limit) {
                const ssize_t count = read_some();
                if (count > 0) {
                    taken += static_cast<std::size_t>(count);
                } else if (count == 0 || errno != EINTR) {
                    break;
                }
            }
        }
        fd_.close();
    }

    void take(std::string& bytes, SpilledOutput& file) { output_.take(bytes, file); }

private:
    Fd fd_;
    CapturedOutput output_;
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
    void close() noexcept { fd_.close(); }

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
    SpawnAttributes() {
        check(posix_spawnattr_init(&attributes_));
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        // A group of its own, so that whatever it starts can be killed with it.
        const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
        check(posix_spawnattr_setpgroup(&attributes_, 0));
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

// The variables the spec sets, as "NAME=value": they mark the run's processes.
std::vector<std::string> marks_of(const ProcessSpec& spec) {
    std::vector<std::string> marks;
    for (const auto& [name, value] : spec.environment) {
        std::erase_if(marks, [&name](const std::string& mark) {
            return mark.size() > name.size() && mark[name.size()] == '=' && mark.starts_with(name);
        });
        if (value) {
            marks.push_back(name + '=' + *value);
        }
    }
    return marks;
}

// Starts the program in a process group of its own. `input` may be absent: the
// child then shares our standard input. Nothing after the start can throw: the
// caller makes the child's owner at once.
pid_t spawn(const ProcessSpec& spec, const Fd* input, const Fd& output, const Fd& error) {
    check_usable(spec);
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

    SpawnAttributes attributes;
    FileActions actions;
    // Only these three ends are inherited: dup2 clears close-on-exec on the copy.
    if (input != nullptr) {
        actions.place(*input, STDIN_FILENO);
    }
    actions.place(output, STDOUT_FILENO);
    actions.place(error, STDERR_FILENO);

    pid_t pid = 0;
    const auto pipes_ready = hold_pipes_for_child_start();
    // posix_spawn, not posix_spawnp: the program path is used as given. A
    // program that cannot be executed is reported here, not as an exit code.
    const int status = posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), env);
    if (status != 0) {
        throw IoError::os(status);
    }
    return pid;
}

// Feeds the input (if any) and drains both outputs until they are done and the
// child has exited; ends the run earlier at the deadline, or a grace after the
// child's exit when what it started still holds the pipes. Whatever is left in
// the child's group is killed before the child is reaped.
ProcessResult supervise(Child& child, Feed& feed, Fd output, Fd error, const Deadline& deadline,
                        const OutputKeeping& keeping) {
    const ExitWatch exit_watch(child);
    Drain out(std::move(output), keeping, OutputStream::Stdout);
    Drain err(std::move(error), keeping, OutputStream::Stderr);
    bool exited = false;
    bool timed_out = false;
    bool stopped = false;  // a stream passed its limit, or cannot be kept
    Deadline grace_end;
    while (feed.is_open() || out.is_open() || err.is_open()) {
        // A closed descriptor (-1) is skipped by poll().
        pollfd fds[4] = {{feed.fd(), POLLOUT, 0},
                         {out.fd(), POLLIN, 0},
                         {err.fd(), POLLIN, 0},
                         {exited ? -1 : exit_watch.fd(), POLLIN, 0}};
        checked_poll(fds, 4, earliest(earliest(deadline, grace_end), exited ? Deadline() : exit_watch.next_check()));
        if (fds[0].revents != 0) {
            feed.write_some();
        }
        if (fds[1].revents != 0) {
            out.read_some();
        }
        if (fds[2].revents != 0) {
            err.read_some();
        }
        if (!exited && exit_watch.exited(fds[3].revents)) {
            exited = true;
            grace_end = deadline_after(orphan_output_grace);
        }
        if (out.stopped() || err.stopped()) {
            stopped = true;
            break;
        }
        if (!feed.is_open() && !out.is_open() && !err.is_open()) {
            break;  // done, whatever the time
        }
        if (deadline_passed(deadline)) {
            timed_out = true;
            break;
        }
        if (deadline_passed(grace_end)) {
            break;  // a process it started holds the pipes: killed below
        }
    }
    if (!timed_out && !stopped && !exited) {
        // Both outputs are closed, but the child may still run.
        timed_out = !exit_watch.wait(deadline);
    }
    if (timed_out || stopped) {
        child.kill_all();
        child.wait_for_exit();
    } else if (feed.is_open() || out.is_open() || err.is_open()) {
        kill(-child.pid(), SIGKILL);  // what still holds the pipes
    }
    feed.close();
    out.read_leftover();
    err.read_leftover();

    ProcessResult result;
    result.exit_code = child.reap();
    if (timed_out) {
        result.exit_code.reset();
        result.timed_out = true;
    }
    if (out.over_limit() || err.over_limit()) {
        result.exit_code.reset();
        result.over_output_limit = out.over_limit() ? OutputStream::Stdout : OutputStream::Stderr;
    }
    out.take(result.out, result.out_file);
    err.take(result.err, result.err_file);
    return result;
}

}  // namespace

// A POSIX system runs a script through the interpreter its first line names,
// with the arguments as they are.
bool is_batch_file(std::string_view) noexcept { return false; }

ProcessResult run_process(const ProcessSpec& spec) {
    const Deadline deadline = deadline_after(spec.time_limit);
    // Feeding a child that stops reading must give an error, never end us.
    static std::once_flag pipes_prepared;
    std::call_once(pipes_prepared, prepare_process_environment);
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    std::vector<std::string> marks = marks_of(spec);
    ChildStart starting;
    Child child(spawn(spec, &input.read, output.write, error.write), std::move(marks));
    starting.finish();
    input.read.close();
    output.write.close();
    error.write.close();
    Feed feed(std::move(input.write), spec.input ? std::string_view(*spec.input) : std::string_view());
    return supervise(child, feed, std::move(output.read), std::move(error.read), deadline, spec.output);
}

struct BackgroundProcess::State {
    Pipe output;
    Pipe error;
    Deadline deadline;
    OutputKeeping keeping;
    std::optional<Child> child;
};

BackgroundProcess BackgroundProcess::start(const ProcessSpec& spec) {
    const Deadline deadline = deadline_after(spec.time_limit);
    // Made before the child, so that the child has its owner as soon as it exists.
    std::unique_ptr<State> state(new State{make_pipe(), make_pipe(), deadline, spec.output, std::nullopt});
    std::vector<std::string> marks = marks_of(spec);
    ChildStart starting;
    state->child.emplace(spawn(spec, nullptr, state->output.write, state->error.write), std::move(marks));
    starting.finish();
    state->output.write.close();
    state->error.write.close();
    return BackgroundProcess(state.release());
}

BackgroundProcess::~BackgroundProcess() { delete state_; }

ProcessResult BackgroundProcess::finish(State* taken) {
    // Whatever happens below, the process is consumed: dropping the state kills
    // and reaps a child that was not reaped.
    const std::unique_ptr<State> state(taken);
    Feed no_input(Fd(), {});
    return supervise(*state->child, no_input, std::move(state->output.read), std::move(state->error.read),
                     state->deadline, state->keeping);
}

void LiveChild::end_the_rest(RegistryLock& held) noexcept { end_every_orphan(Child::Listed(held), held); }

void keep_descendants() {
    LiveChild::RegistryLock lock = LiveChild::lock_registry();
    keep_orphans(lock);
}

void end_descendants() noexcept {
    try {
        LiveChild::RegistryLock lock = LiveChild::lock_registry();
        end_every_orphan(Child::Listed(lock), lock);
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
