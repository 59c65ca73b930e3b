#pragma once
/// The checks of a test body. Each takes the position of its call, where a
/// failure is reported (failure_point.hpp), and fails with the form its name
/// says.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "suite/tool_run.hpp"

namespace suite {

/// Whether the text holds `literal` anywhere: a case-sensitive search of the
/// whole stream. A long stream kept in a file that cannot be read back fails
/// the test in the unexpected-error form.
bool contains(StreamText text, std::string_view literal,
              std::source_location at = std::source_location::current());

/// A check's text followed directly by a stream's text, joined when needed.
class CheckMessage {
public:
    CheckMessage(std::string head, StreamText tail) noexcept : head_(std::move(head)), tail_(tail) {}
    /// The whole message, the stream's text as an excerpt.
    std::string build() &&;

private:
    std::string head_;
    StreamText tail_;
};

inline CheckMessage operator+(std::string head, StreamText tail) { return {std::move(head), tail}; }

/// The equality check: "assertion `left == right` failed: <text>" (or without
/// ": <text>"), then "\n  left: <observed>\n right: <expected>".
void check_equal(int observed, int expected, std::string_view text,
                 std::source_location at = std::source_location::current());
void check_equal(int observed, int expected, std::source_location at = std::source_location::current());
/// The condition check: the message as given, or as joined with a stream's text.
void check(bool condition, std::string message, std::source_location at = std::source_location::current());
void check(bool condition, CheckMessage message, std::source_location at = std::source_location::current());
/// The bare condition check: "assertion failed: <expression>".
void check_bare(bool condition, std::string_view expression,
                std::source_location at = std::source_location::current());

}  // namespace suite
