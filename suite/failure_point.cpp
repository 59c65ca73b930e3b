#include "suite/failure_point.hpp"

#include <utility>

#include "runner/running/failure.hpp"
#include "suite/session.hpp"

namespace suite {

void fail_test(std::string message, const std::source_location& at) {
    current_session().homes().mark_failed(running_test_name());
    // Every call that can fail takes its position as a default argument: it is
    // always in the test source (SUITE_TEST_SOURCE, set by the build).
    runner::fail(std::move(message), runner::source_position(SUITE_TEST_SOURCE, at));
}

void fail_unexpected(const platform::IoError& error, const std::source_location& at) {
    fail_test("an operation that had to succeed returned an error: " + error.diagnostic(), at);
}

void must_succeed(const std::error_code& error, const std::source_location& at) {
    if (error) {
        fail_unexpected(platform::IoError::from(error), at);
    }
}

}  // namespace suite
