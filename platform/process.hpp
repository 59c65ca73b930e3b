#pragma once
/// Child processes: run one to completion with its input fed and both output
/// streams captured, or start one in the background and wait for it later.
///
/// Pipes are created non-inheritable, so that a child only ever holds its own
/// three pipe ends: tests start tools concurrently, and a stray inherited pipe
/// end would keep another test waiting for an end of file.
/// A child starts with the default signal dispositions and an empty signal
/// mask, whatever the parent ignores or blocks.
///
/// Every child runs with whatever it starts in a group of its own (a process
/// group on POSIX, a job object on Windows), so that a run past its time limit,
/// or one cut short, ends them all. A child's output is read into pieces taken
/// from the system and joined once at the end, so that a flood of output is
/// held about once, never twice; a stream longer than the spec allows in
/// memory goes on into a file (SpilledOutput), and one longer than the spec's
/// output limit ends the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io_error.hpp"
#include "process_request.hpp"
#include "spilled_output.hpp"

namespace platform {

/// Whether the system would run `program` through its command interpreter:
/// on Windows a batch file (.bat or .cmd, whatever the case, trailing dots and
/// blanks ignored as the system ignores them). cmd.exe parses a batch file's
/// command line by rules of its own, in which `&`, `%`, `^`, `!` and quotes
/// change what runs, and no quoting both keeps every argument intact and keeps
/// cmd from acting on it; so such a program is refused rather than started
/// (IoError InvalidInput, batch_file_refusal). Never true on POSIX systems.
bool is_batch_file(std::string_view program) noexcept;

/// Why a batch file is not started.
inline constexpr std::string_view batch_file_refusal =
    "a batch file runs through cmd.exe, which would read `&`, `%`, `^`, `!` and quotes in its arguments as commands";

/// How long a run waits, after its process has exited, for processes it started
/// to let go of the output pipes before they are killed.
inline constexpr std::chrono::milliseconds orphan_output_grace{500};

struct ProcessResult {
    /// The exit code, absent when the process ended without one (killed by a signal).
    std::optional<int> exit_code;
    /// A stream's bytes, whole; empty when the stream went into its file.
    std::string out;
    std::string err;
    /// The file that holds a stream whole, when it was longer than
    /// spec.output.in_memory; else none.
    SpilledOutput out_file;
    SpilledOutput err_file;
    /// True when the run passed its time limit and was killed with all it
    /// started; out and err hold what was written until then; exit_code is then absent.
    bool timed_out = false;
    /// The stream that passed spec.output.limit, when one did: the run was then
    /// killed with all it started, exit_code is absent, and that stream holds
    /// its first spec.output.limit bytes.
    std::optional<OutputStream> over_output_limit;
};

/// Runs the process to completion, feeding its input and draining both output
/// pipes at the same time, so that it can never deadlock on a full pipe. A write
/// to a child that closed its input (or exited) is not an error. The run ends
/// at spec.time_limit at the latest (see ProcessResult::timed_out), and at most
/// orphan_output_grace after the process exited while something it started
/// still holds the output pipes, or at once when a stream passes its limit.
/// Whatever the process left running in its group is killed when the run
/// ends. Throws IoError when the process cannot be started or waited for, or
/// when a stream's file cannot be written (the run is then ended first).
ProcessResult run_process(const ProcessSpec& spec);

/// A child started without waiting: standard input shared with ours, output on
/// pipes read only by wait().
class BackgroundProcess {
public:
    /// Throws IoError when the process cannot be started.
    static BackgroundProcess start(const ProcessSpec& spec);

    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    /// A process not waited for is killed with everything it started.
    ~BackgroundProcess();

    /// Reads both streams to their end and waits for the exit, within
    /// spec.time_limit counted from start(); past it the process and all it
    /// started are killed and the result has timed_out set (partial output
    /// kept). Ends like run_process otherwise. Throws IoError when waiting
    /// fails. Consumes the process.
    ProcessResult wait();

private:
    struct State;
    explicit BackgroundProcess(State* state) noexcept;
    // Takes over the state, supervises its process to the end and frees it.
    static ProcessResult finish(State* state);
    State* state_ = nullptr;
};

/// Kills every live child with everything it started, and closes the registry
/// of children for good: a later start fails with an IoError (Interrupted), and
/// a child being started at this moment is killed as soon as it exists. For a process
/// that is about to end, or is interrupted, while other threads still run
/// tools; safe to call from any thread (it takes a lock, so not from a signal
/// handler).
void kill_live_children() noexcept;

/// Keeps every process a child starts where it can be killed with that child,
/// however it detaches (a new session, a double fork, daemon(3)): on Linux this
/// process becomes a child subreaper, so that such an orphan is handed to it
/// instead of to init. An orphan is ended when the run that started it ends
/// if its environment still holds the variables the run's spec set, and in any
/// case by kill_live_children or end_descendants. The children this process
/// has when it calls this (a wrapper's helpers, left to us by its exec) are
/// never ended. Orphans that end are reaped here, so a program calls this only
/// when it starts every child of its own through this interface. On Windows
/// every child's job holds all it starts anyway. Elsewhere (the portable
/// fallbacks) nothing is kept: a process that leaves its group outlives the
/// run. Call once, early, before any child is started.
void keep_descendants();

/// Ends every process handed to this one since keep_descendants() that still
/// runs, whether or not the run that started it could be told, with all it
/// started; spares the children this process had before. For a program done
/// with its runs, before it ends: the children of runs still under way are
/// left to their runs, but a child whose start is under way is ended too.
/// Bounded in time (half a second), safe to call more than once; does nothing
/// where nothing is kept.
void end_descendants() noexcept;

/// Makes a write to a pipe whose reader has gone give an error instead of
/// ending the process. run_process does this itself on its first call; the
/// runner calls it early because its own output may be such a pipe.
void prepare_process_environment();

}  // namespace platform
