/*
 * Parses decimal text into 64-bit unsigned numbers without exceptions or wrapping. `read_unsigned`
 * does the work and says why it refused; `unsigned_number` drops the reason for callers that word
 * their own message.
 */
#include "runner/text/unsigned_number.hpp"

#include <limits>

namespace runner {

std::string_view number_error_text(NumberError error) {
    switch (error) {
    case NumberError::Empty: return "cannot parse integer from empty string";
    case NumberError::InvalidDigit: return "invalid digit found in string";
    case NumberError::TooLarge: return "number too large to fit in target type";
    }
    return {};
}

std::variant<std::uint64_t, NumberError> read_unsigned(std::string_view text) {
    if (text.empty()) return NumberError::Empty;
    if (text.front() == '+') text.remove_prefix(1);
    // A lone "+" is an invalid digit, not an empty text.
    if (text.empty()) return NumberError::InvalidDigit;
    // Checking all digits before computing makes a bad character win over excess length. Signs
    // other than the one leading plus, and spaces, fail here.
    for (const char c : text) {
        if (c < '0' || c > '9') return NumberError::InvalidDigit;
    }
    std::uint64_t number = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product could wrap. After 1844674407370955161 a
        // final 5 still fits as the maximum, while a 6 lowers the bound by one and is too large.
        if (number > (max - digit) / 10) return NumberError::TooLarge;
        number = number * 10 + digit;
    }
    return number;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    const auto read = read_unsigned(text);
    if (const auto* number = std::get_if<std::uint64_t>(&read)) return *number;
    return std::nullopt;
}

// Returns a view into `text`, empty when it does not start with a digit: "12ab" gives "12", "+1"
// gives nothing.
std::string_view leading_digits(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(0, end);
}

}  // namespace runner
