#pragma once
/// replay.sh: the replay of a kept home for a POSIX shell.

#include <string>
#include <string_view>

#include "suite/replay_plan.hpp"

namespace suite {

/// `text` as one word for a POSIX shell: in single quotes, a single quote
/// written '\''. Every byte stands for itself.
std::string sh_quoted(std::string_view text);

/// The script for a plan, with line feeds. A background run the plan neither
/// waits for nor abandons is abandoned at the end: the suite killed it as its
/// test ended.
std::string replay_sh(const ReplayPlan& plan);

}  // namespace suite
