#pragma once
/// What a child process is to be: its program, arguments, environment changes,
/// input, time limit and what is kept of its output (process.hpp runs it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "folder.hpp"

namespace platform {

/// No limit on how long a process may run.
inline constexpr std::chrono::milliseconds no_time_limit = std::chrono::milliseconds::max();

/// No limit on how much a stream may hold.
inline constexpr std::uint64_t no_output_limit = std::numeric_limits<std::uint64_t>::max();

/// What a run keeps of each output stream.
struct OutputKeeping {
    /// The most bytes a stream may hold. A stream that passes it keeps its
    /// first `limit` bytes and ends the run at once, like the time limit: the
    /// process and everything it started are killed.
    std::uint64_t limit = no_output_limit;
    /// The most bytes of a stream held in memory. A longer stream goes, whole,
    /// into a new file of `folder` named by `file_stem` followed by ".stdout"
    /// or ".stderr" (spilled_output.hpp); without a folder every stream stays
    /// in memory.
    std::size_t in_memory = std::size_t{1} << 20;
    std::shared_ptr<const Folder> folder;
    std::string file_stem;
};

enum class OutputStream { Stdout, Stderr };

/// "stdout" or "stderr".
const char* stream_name(OutputStream stream) noexcept;

struct ProcessSpec {
    std::string program;                 ///< path of the executable, as given
    std::vector<std::string> arguments;  ///< without the program name
    /// Applied in order on top of the parent's environment: a value sets the
    /// variable, std::nullopt removes it. The inherited environment is never cleared.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    /// Bytes fed to standard input, then closed. Absent and empty look the same
    /// to the child. Ignored for background processes (they share our input).
    std::optional<std::string> input;
    /// Bound on the whole run, counted from the start: run_process's call, or
    /// BackgroundProcess::start. Past it the process and everything it started are killed.
    std::chrono::milliseconds time_limit = no_time_limit;
    OutputKeeping output;
};

}  // namespace platform
