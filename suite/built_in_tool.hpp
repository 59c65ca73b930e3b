#pragma once
// The tool a run tests unless told otherwise: fixed when the suite is built.

#include <string_view>

namespace suite {

/// The absolute path of the tool this program was built for (ZORL_PATH).
std::string_view built_in_tool_path() noexcept;

}  // namespace suite
