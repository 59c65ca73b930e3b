// The one file built once per tool path: everything else of the suite is
// built once and shared by the programs that test different tools.
#include "suite/built_in_tool.hpp"

namespace suite {

std::string_view built_in_tool_path() noexcept { return ZORL_PATH; }

}  // namespace suite
