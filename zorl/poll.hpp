#pragma once

#include "zorl/command_line.hpp"
#include "zorl/nestary.hpp"

namespace zorl {

/// `poll <id> [--setup]`: prints the oldest spooled message, or listens for one direct delivery
/// until ZORL_POLL_TIMEOUT_MS (default 60000) runs out. The exit status.
int poll_perch(const Nestary& nestary, const Request& request);

} // namespace zorl
