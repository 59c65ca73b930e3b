// The decimal reader behind every numeric option and environment setting.
#include <gtest/gtest.h>

#include <string>

#include "runner/text/unsigned_number.hpp"

namespace {

using runner::NumberError;

// Folds the number and the error into one string, so that a single table can state either outcome.
// The number is printed afresh, which is why "007" is expected back as "7".
std::string describe(const std::variant<std::uint64_t, NumberError>& read) {
    if (const auto* error = std::get_if<NumberError>(&read)) {
        return "error: " + std::string(runner::number_error_text(*error));
    }
    return std::to_string(std::get<std::uint64_t>(read));
}

TEST(UnsignedNumber, ReadsDecimalDigitsWithAnOptionalPlus) {
    // The two longest digit strings sit on either side of the limit: 18446744073709551615 is 2^64
    // - 1 and still fits, and one more is too large.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"0", "0"},
        {"+7", "7"},
        {"007", "7"},
        {"18446744073709551615", "18446744073709551615"},
        {"", "error: cannot parse integer from empty string"},
        {"+", "error: invalid digit found in string"},
        {"++1", "error: invalid digit found in string"},
        {"-1", "error: invalid digit found in string"},
        {" 1", "error: invalid digit found in string"},
        {"1 ", "error: invalid digit found in string"},
        {"0x10", "error: invalid digit found in string"},
        {"18446744073709551616", "error: number too large to fit in target type"},
        // A stray character outweighs the size.
        {"99999999999999999999x", "error: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(runner::read_unsigned(c.text)), c.expected) << '"' << c.text << '"';
        // The optional-returning variant must hold a value exactly when the expected text does not
        // begin with "error".
        EXPECT_EQ(runner::unsigned_number(c.text).has_value(), c.expected.rfind("error", 0) != 0) << c.text;
    }
}

}  // namespace
