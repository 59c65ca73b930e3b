#pragma once
/// replay.cmd: the replay of a kept home for Windows' cmd.

#include <optional>
#include <string>
#include <vector>

#include "suite/replay_plan.hpp"

namespace suite {

/// The arguments as a Windows program's C runtime reads them back from its
/// command line, written for a line of a cmd batch file: every character cmd
/// treats specially is escaped with a caret and every % doubled, so that cmd
/// never enters its own quoting and hands the program exactly that command
/// line. std::nullopt when an argument holds a line break, which a batch line
/// cannot carry.
std::optional<std::string> cmd_arguments(const std::vector<std::string>& arguments);

/// The script for a plan, with carriage return and line feed. A background
/// run the plan neither waits for nor abandons is abandoned at the end: the
/// suite killed it as its test ended.
std::string replay_cmd(const ReplayPlan& plan);

}  // namespace suite
