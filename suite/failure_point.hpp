#pragma once
/// Where every failed step of the fixture ends (test homes, tool runs, checks):
/// the running test fails with a message, reported at the position of the
/// failed call in the test source.

#include <source_location>
#include <string>
#include <system_error>

#include "platform/io_error.hpp"

namespace suite {

/// Fails the running test at `at`. Its home is marked failed first, so that a
/// home kept for a failed test is kept also when the run is abandoned before
/// the home goes.
[[noreturn]] void fail_test(std::string message, const std::source_location& at);

/// The unexpected-error form, for a step that had to succeed:
///   "an operation that had to succeed returned an error: <diagnostic>"
[[noreturn]] void fail_unexpected(const platform::IoError& error, const std::source_location& at);

/// fail_unexpected when `error` is set.
void must_succeed(const std::error_code& error, const std::source_location& at);

}  // namespace suite
