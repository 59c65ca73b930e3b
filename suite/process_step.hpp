#pragma once
/// A tool run as the runner's reports show it (runner/run/process_steps.hpp): what it
/// was given, how it ended and excerpts of what it wrote, handed over only
/// while a report asks for steps.

#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "runner/run/process_steps.hpp"
#include "suite/tool_run.hpp"

namespace suite {

/// "zorl" and the arguments as a reader would type them, each quoted for a
/// POSIX shell where it needs to be.
std::string typed_command(const std::vector<std::string>& arguments);

/// A run's changes to the suite's environment, one a line as the replay's
/// `environment` file and the reports show them: "set NAME=VALUE" or
/// "remove NAME".
std::vector<std::string> environment_changes(const platform::ProcessSpec& spec);

/// What the reports show of a run as it starts: its command, its environment
/// changes, how it runs, and now as its start.
runner::ProcessStep step_starting(const platform::ProcessSpec& spec, bool background);

/// How a run ended, as its replay's exit-code file and the reports say it:
/// the exit code in digits, or "none: " and why there is none.
std::string run_ending(const platform::ProcessResult& result);
/// The endings of runs that gave no result.
std::string not_started_ending(const platform::IoError& error);
std::string wait_failed_ending(const platform::IoError& error);
inline constexpr std::string_view abandoned_ending =
    "none: the test ended before it waited for it, and the suite killed it";

/// Hands the runner a run that ended and gave `output`; `ending` as
/// run_ending gives it.
void report_run(const platform::ProcessSpec& spec, const RunStart& start, const ToolOutput& output,
                std::string ending, const Settings& settings) noexcept;

/// Hands the runner a run that gave nothing back: not started, not waited
/// for, or abandoned; `ending` says why ("none: ...").
void report_run_without_output(const platform::ProcessSpec& spec, const RunStart& start, std::string ending,
                               const Settings& settings) noexcept;

}  // namespace suite
