#pragma once
/// Reading a decimal unsigned number from an option or environment value.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace runner {

/// Why a text is not an unsigned number.
enum class NumberError { Empty, InvalidDigit, TooLarge };

/// "cannot parse integer from empty string", "invalid digit found in string"
/// or "number too large to fit in target type".
std::string_view number_error_text(NumberError error);

/// A decimal unsigned 64-bit number: an optional leading "+", then digits and
/// nothing else. A text with a non-digit is InvalidDigit however long it is.
std::variant<std::uint64_t, NumberError> read_unsigned(std::string_view text);

/// read_unsigned without the reason.
std::optional<std::uint64_t> unsigned_number(std::string_view text);

/// The decimal digits at the start of `text`: empty when it starts otherwise.
std::string_view leading_digits(std::string_view text);

}  // namespace runner
