/*
 * Starts a program through fork and execve with a pipe on each standard stream, then drives all
 * three pipes from a single poll loop. The constructor builds the arguments and environment, forks
 * and writes what input the pipe accepts; wait() sends the rest from the same offset while
 * collecting output, then reaps the child. A descriptor or process id of -1 means closed or
 * reaped, and the cleanup code relies on that. Once wait() has returned, no process is left to
 * signal.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorl_test {

namespace {

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Copies the inherited entries whose name has no change in the command, then appends the changes
// that set a value. Changes X=1 and then X=2 yield the single entry X=2; X=1 and then a removal
// yield none.
std::vector<std::string> child_environment(const ChildCommand& command)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : command.env) {
            changed = changed || change.first == name;
        }
        if (!changed) {
            result.push_back(text);
        }
    }
    // The last change of a name wins.
    for (std::size_t i = 0; i < command.env.size(); ++i) {
        const auto& [name, value] = command.env[i];
        bool overridden = false;
        for (std::size_t j = i + 1; j < command.env.size(); ++j) {
            overridden = overridden || command.env[j].first == name;
        }
        if (value && !overridden) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The result points into `texts`, which must outlive it and stay unmodified. The null at the end
// is the terminator execve expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

Child::Child(const ChildCommand& command) : input_(command.input.value_or(""))
{
    std::signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end the test
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps these ends out of other children started meanwhile; a stray copy of a
    // write end would hold back the end of the stream. The copies dup2 makes in the child do not
    // inherit the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::vector<std::string> argv_texts{command.program};
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    // Everything that allocates happens before the fork, so the child has only system calls left
    // to make.
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // If execve fails, the child ends with 127, which wait() reports like any other exit code.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    // What fits into the pipe goes now: a child may need its input before the test waits.
    while (written_ < input_.size()) {
        const ssize_t n = ::write(in_, input_.data() + written_, input_.size() - written_);
        // A full pipe ends up here with EAGAIN, and `written_` marks where wait() carries on.
        if (n <= 0) {
            break;
        }
        written_ += static_cast<std::size_t>(n);
    }
    // Empty input gets here with 0 == 0, so the child sees end of input at once.
    if (written_ == input_.size()) {
        close_fd(in_);
    }
}

Child::~Child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void Child::send_signal(int signal) const
{
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

ChildOutput Child::wait(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    ChildOutput result;
    bool killed = false;
    while (out_ >= 0 || err_ >= 0) {
        // poll skips entries with a negative descriptor, so closed streams can keep their place in
        // the array.
        pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        } else if (left <= -2000) {
            // With a limit of 20000 ms, the kill comes at about 20 s and this exit no earlier than
            // 22 s.
            break; // something else holds the pipes open; give up on them
        }
        if (::poll(fds, 3, killed ? 1000 : static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        if (in_ >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in_, input_.data() + written_, input_.size() - written_);
            if (n > 0) {
                written_ += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN) || written_ == input_.size()) {
                close_fd(in_);
            }
        }
        int* readers[2] = {&out_, &err_};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; it still has to be read to reach
            // its end.
            if (*readers[i] >= 0 && (fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                char buffer[65536];
                const ssize_t n = ::read(*readers[i], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close_fd(*readers[i]);
                }
            }
        }
    }
    close_fd(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The system may reuse a reaped id, so the destructor and send_signal() must no longer use it.
    pid_ = -1;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (killed) {
        result.err += "\n[test helper: killed the child after its time limit]\n";
    }
    return result;
}

} // namespace zorl_test
