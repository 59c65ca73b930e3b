#pragma once
/// Where in a source file something happened, as failure reports show it.

#include <cstdint>
#include <source_location>
#include <string_view>

namespace runner {

struct SourcePosition {
    std::string_view file;  ///< text that lives as long as the program
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

/// The position of `at`, its file shown by its directory and name only (the
/// rest of the build path says nothing to a reader): "run/run.cpp".
SourcePosition source_position(std::source_location at = std::source_location::current()) noexcept;

/// The position of `at` in a file shown as `file`, a text that lives as long
/// as the program.
SourcePosition source_position(std::string_view file, std::source_location at) noexcept;

}  // namespace runner
