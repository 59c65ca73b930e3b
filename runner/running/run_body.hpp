#pragma once
/// Running one test body on the calling thread and judging how it ended.

#include <functional>

#include "runner/registered_test.hpp"
#include "runner/run_options.hpp"
#include "runner/running/failure.hpp"
#include "runner/running/outcome.hpp"

namespace runner {

/// Runs the record's body with capture and timing as the options say and
/// returns the finished test; a failure's report is written as `failures` says.
/// With `keep_steps`, the steps the body records (process_steps.hpp) come back
/// with it. Never throws for anything the body does.
FinishedTest run_test_body(const TestRecord& record, const RunOptions& options, FailureContext& failures,
                           bool keep_steps = false);

/// Registers an action that runs on the test's thread after its result has
/// been handed over (its shutdown). A failure raised there turns a passed test
/// into "panicked after reporting success".
void at_test_thread_exit(std::function<void()> action);

/// Runs and clears the calling thread's exit actions; true when one of them
/// raised a test failure (its report goes to standard error).
bool run_test_thread_exit_actions(FailureContext& failures) noexcept;

/// The message of a test that was expected to fail and did not, and the other
/// expected-failure verdicts.
TestOutcome judge_outcome(const TestRecord& record, bool raised, const std::string* message,
                          std::string_view failure_type);

}  // namespace runner
