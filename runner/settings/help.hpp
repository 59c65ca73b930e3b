#pragma once
/// The help text of -h / --help.

#include <string>
#include <string_view>

namespace runner {

/// The whole help text, `program` standing in the usage line.
std::string help_text(std::string_view program);

}  // namespace runner
