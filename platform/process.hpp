#pragma once
/// Child processes: run one to completion with its input fed and both output
/// streams captured, or start one in the background and wait for it later.
///
/// Pipes are created non-inheritable, so that a child only ever holds its own
/// three pipe ends: tests start tools concurrently, and a stray inherited pipe
/// end would keep another test waiting for an end of file.
/// A child starts with the default signal dispositions and an empty signal
/// mask, whatever the parent ignores or blocks.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io_error.hpp"

namespace platform {

struct ProcessSpec {
    std::string program;                 ///< path of the executable, as given
    std::vector<std::string> arguments;  ///< without the program name
    /// Applied in order on top of the parent's environment: a value sets the
    /// variable, std::nullopt removes it. The inherited environment is never cleared.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    /// Bytes fed to standard input, then closed. Absent and empty look the same
    /// to the child. Ignored for background processes (they share our input).
    std::optional<std::string> input;
};

struct ProcessResult {
    /// The exit code, absent when the process ended without one (killed by a signal).
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

/// Runs the process to completion, feeding its input and draining both output
/// pipes at the same time, so that it can never deadlock on a full pipe. A write
/// to a child that closed its input (or exited) is not an error. No time limit.
/// Throws IoError when the process cannot be started or waited for.
ProcessResult run_process(const ProcessSpec& spec);

/// A child started without waiting: standard input shared with ours, output on
/// pipes read only by wait(). It runs in a process group of its own so that it
/// can be killed together with whatever it started.
class BackgroundProcess {
public:
    /// Throws IoError when the process cannot be started.
    static BackgroundProcess start(const ProcessSpec& spec);

    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    /// A process not waited for is killed with its group and reaped.
    ~BackgroundProcess();

    /// Reads both streams to end of file and waits for the exit, for at most
    /// `limit`. Past it the process group is killed and reaped, and the result is
    /// std::nullopt. Throws IoError when waiting fails. Consumes the process.
    std::optional<ProcessResult> wait(std::chrono::milliseconds limit);

private:
    struct State;
    explicit BackgroundProcess(State* state) noexcept;
    State* state_ = nullptr;
};

/// Kills every child process started through this file that is still running
/// (with its process group, for background processes). For a process that is
/// about to end while test threads still run tools.
void kill_live_children() noexcept;

/// Makes a write to a pipe whose reader has gone give an error instead of
/// ending the process. run_process does this itself on its first call; the
/// runner calls it early because its own output may be such a pipe.
void prepare_process_environment();

}  // namespace platform
