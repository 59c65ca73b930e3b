/*
 * Carries out the checks of a test body: one that holds simply returns, one that does not builds
 * its message and ends in fail_test, which never returns. A stream that cannot be read back ends
 * in fail_unexpected instead.
 */
#include "suite/checks.hpp"

#include <utility>

#include "platform/io_error.hpp"
#include "suite/failure_point.hpp"

namespace suite {

namespace {
std::string equality_failure(std::string_view head, int observed, int expected) {
    std::string message(head);
    // The uneven indents line up the colons: 2 against 0 gives "  left: 2" above " right: 0".
    message += "\n  left: " + std::to_string(observed);
    message += "\n right: " + std::to_string(expected);
    return message;
}
}  // namespace

void check_equal(int observed, int expected, std::string_view text, std::source_location at) {
    if (observed != expected) {
        fail_test(equality_failure("assertion `left == right` failed: " + std::string(text), observed, expected), at);
    }
}

void check_equal(int observed, int expected, std::source_location at) {
    if (observed != expected) {
        fail_test(equality_failure("assertion `left == right` failed", observed, expected), at);
    }
}

// Only for an rvalue, because it appends to head_ and then gives it away.
std::string CheckMessage::build() && {
    head_ += tail_.shown();
    return std::move(head_);
}

bool contains(StreamText text, std::string_view literal, std::source_location at) {
    try {
        return text.stream().contains(literal);
    } catch (const platform::IoError& error) {
        fail_unexpected(error, at);
    }
}

void check(bool condition, std::string message, std::source_location at) {
    if (!condition) {
        fail_test(std::move(message), at);
    }
}

void check(bool condition, CheckMessage message, std::source_location at) {
    if (!condition) {
        // The stream's excerpt is joined only here, so a check that holds does not build it.
        fail_test(std::move(message).build(), at);
    }
}

void check_bare(bool condition, std::string_view expression, std::source_location at) {
    if (!condition) {
        fail_test("assertion failed: " + std::string(expression), at);
    }
}

}  // namespace suite
