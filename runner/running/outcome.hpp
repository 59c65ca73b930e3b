#pragma once
/// Outcomes of tests and the tally of a run.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/registered_test.hpp"
#include "runner/running/process_steps.hpp"
#include "runner/running/source_position.hpp"

namespace runner {

struct TestOutcome {
    enum class Kind { Passed, Failed, FailedWithMessage, Ignored, OverTimeLimit, Measured };
    Kind kind = Kind::Passed;
    std::string message;  ///< FailedWithMessage only

    static TestOutcome passed() { return {Kind::Passed, {}}; }
    static TestOutcome failed() { return {Kind::Failed, {}}; }
    static TestOutcome failed_with(std::string message) { return {Kind::FailedWithMessage, std::move(message)}; }
    static TestOutcome ignored() { return {Kind::Ignored, {}}; }
    static TestOutcome over_time_limit() { return {Kind::OverTimeLimit, {}}; }
    bool counts_as_failed() const noexcept {
        return kind == Kind::Failed || kind == Kind::FailedWithMessage || kind == Kind::OverTimeLimit;
    }
};

/// Why and where a test body failed: the message and position of the failure
/// it raised (the test's own position for an exception of another kind).
struct FailureDetail {
    std::string message;
    SourcePosition where;
    /// How many of the test's steps came before the failure; those recorded
    /// later came from the clean-up the failure set off.
    std::size_t steps_before = 0;
};

/// What a test thread hands back to the runner.
struct FinishedTest {
    /// Points into the run's own list of selected tests: valid while the run lasts.
    const TestRecord* record = nullptr;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> exec_time;
    std::string output;  ///< captured bytes, empty when nothing was captured
    /// How long the body ran, measured always; reports show exec_time, which
    /// the time options ask for.
    std::chrono::nanoseconds duration{0};
    /// When the body started.
    std::chrono::steady_clock::time_point started{};
    /// Which of the run's places for tests at once it ran in, from 0: tests
    /// of one place ran one after the other.
    std::size_t lane = 0;
    /// Set when the body raised a failure, also one that was expected.
    std::optional<FailureDetail> failure{};
    /// The programs the test ran (process_steps.hpp), kept only for a run whose
    /// reports show them.
    std::vector<ProcessStep> steps{};
};

/// The program a failed test ran last before its failure (the run its
/// failed check most likely looked at), or its last program where no failure
/// was raised; null when there is none.
const ProcessStep* failing_step(const FinishedTest& result) noexcept;

struct TalliedTest {
    /// Points into the run's own list of selected tests, like FinishedTest's:
    /// a tally is read only while its run lasts.
    const TestRecord* record;
    std::string output;
};

struct RunTally {
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    /// Of filtered_out, the tests a filter selected that belong to the other
    /// shards of a sharded run.
    std::size_t in_other_shards = 0;
    std::vector<TalliedTest> successes;
    std::vector<TalliedTest> failures;   ///< Failed and FailedWithMessage
    std::vector<TalliedTest> time_failures;  ///< OverTimeLimit
    std::vector<TalliedTest> ignored_tests;
    std::chrono::nanoseconds elapsed{0};

    /// Counts the result and moves its output into the matching list.
    void add(FinishedTest&& result);
};

}  // namespace runner
