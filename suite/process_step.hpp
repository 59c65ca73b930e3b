#pragma once
/// A tool run as the runner's reports and the replay's page show it
/// (runner/running/process_steps.hpp): what it was given, how it ended and
/// excerpts of what it wrote.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "runner/running/process_steps.hpp"
#include "suite/tool_output.hpp"
#include "suite/tool_stream.hpp"

namespace suite {

/// What the reports show of a run as it starts: its environment changes, one
/// a line ("set NAME=VALUE" or "remove NAME", as the replay's `environment`
/// file has them), its command as a reader would type it ("zorl" and the
/// arguments, each quoted for a POSIX shell where it needs to be), how it
/// runs, and now as its start.
runner::ProcessStep step_starting(const platform::ProcessSpec& spec, bool background);

/// At most `limit` bytes of a stream (ToolStream::excerpt) and its size; a
/// stream that cannot be read back says so in the excerpt.
runner::StreamExcerpt stream_excerpt(const ToolStream& stream, std::uint64_t limit);

/// A run's step completed as it ended, now: `ending` as run_ending says it,
/// with the exit code and what the run wrote when it gave `output`.
void step_ended(runner::ProcessStep& step, std::string ending, const ToolOutput* output, std::uint64_t limit);

/// How a run ended, as its replay's exit-code file and the reports say it:
/// the exit code in digits, or "none: " and why there is none.
std::string run_ending(const platform::ProcessResult& result);
/// The endings of runs that gave no result.
std::string not_started_ending(const platform::IoError& error);
std::string wait_failed_ending(const platform::IoError& error);
inline constexpr std::string_view abandoned_ending =
    "none: the test ended before it waited for it, and the suite killed it";

}  // namespace suite
