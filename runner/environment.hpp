#pragma once
/// How the runner reads its environment settings, so that settings can be read
/// from a table in tests.

#include <functional>
#include <optional>
#include <string>

namespace runner {

/// Reads one environment variable; std::nullopt when unset or not valid text.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;

}  // namespace runner
