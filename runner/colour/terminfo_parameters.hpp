#pragma once
/// The parameter language of terminal capability strings (terminfo(5)).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace runner {

/// The static variables (%PA..%PZ) of the parameter language, which keep their
/// values from one expansion to the next for the same terminal.
struct TerminfoVariables {
    std::array<std::int32_t, 26> statics{};
};

/// Expands a parameterized string with up to nine numeric parameters (missing
/// ones are 0). std::nullopt when the string is malformed: an unknown or
/// unfinished % code, a pop from an empty stack, or a string operation on a
/// number. Delay markers ($<..>) are left in place.
std::optional<std::string> expand_parameters(std::string_view text, std::span<const std::int32_t> parameters,
                                             TerminfoVariables& variables);

/// The text without its delay markers ("$<5>", "$<2.5*/>"): there is
/// no baud rate to pad for when writing to a terminal emulator.
std::string without_padding(std::string_view text);

}  // namespace runner
