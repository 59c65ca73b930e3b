/*
 * Builds positions for failure reports, as views into text that is not copied.
 */
#include "runner/running/source_position.hpp"

namespace runner {

SourcePosition source_position(std::source_location at) noexcept {
    std::string_view file = at.file_name();
    const auto separator = file.find_last_of("/\\");
    // "/src/run/run.cpp" becomes "run/run.cpp", while "run/run.cpp" has no earlier separator and
    // stays whole. The test for 0 keeps `separator - 1` from wrapping round.
    if (separator != std::string_view::npos && separator > 0) {
        if (const auto before = file.find_last_of("/\\", separator - 1); before != std::string_view::npos) {
            file.remove_prefix(before + 1);
        }
    }
    return {file, at.line(), at.column()};
}

SourcePosition source_position(std::string_view file, std::source_location at) noexcept {
    return {file, at.line(), at.column()};
}

}  // namespace runner
