#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs a program as a child with pipes on all three standard streams; for driving the tool.
namespace zorl_test {

struct ChildOutput {
    int exit_code = -1; // -1: ended by a signal
    std::string out;
    std::string err;
};

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    /// Applied to a copy of this process's environment: a value sets, nullopt removes; the
    /// last change of a name wins.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    /// Bytes for standard input; nullopt closes it at once.
    std::optional<std::string> input;
};

/// A started child. Input that fits into the pipe is written at once, the rest and both
/// output streams by wait().
class Child {
public:
    explicit Child(const ChildCommand& command);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child(); // kills a child that was never waited for

    /// Feeds the input, collects both streams and the exit code. A child still running after
    /// `limit` is killed, and the result then says so in `err`.
    ChildOutput wait(std::chrono::milliseconds limit = std::chrono::milliseconds{20000});

    /// Sends `signal` to the child, unless wait() has reaped it already.
    void send_signal(int signal) const;

    /// The child's process id, until wait() has reaped it.
    [[nodiscard]] int pid() const noexcept { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string input_;
    std::size_t written_ = 0;
};

inline ChildOutput run_child(const ChildCommand& command)
{
    return Child(command).wait();
}

} // namespace zorl_test
