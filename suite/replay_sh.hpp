#pragma once
/// replay.sh: the replay of a kept home for a POSIX shell.

#include <string>

#include "suite/replay_plan.hpp"

namespace suite {

/// The script for a plan, with line feeds. A background run the plan neither
/// waits for nor abandons is abandoned at the end: the suite killed it as its
/// test ended.
std::string replay_sh(const ReplayPlan& plan);

}  // namespace suite
