#pragma once
/// Outcomes of tests and the tally of a run.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_record.hpp"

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
};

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
    std::vector<TalliedTest> successes;
    std::vector<TalliedTest> failures;   ///< Failed and FailedWithMessage
    std::vector<TalliedTest> time_failures;  ///< OverTimeLimit
    std::vector<TalliedTest> ignored_tests;
    std::chrono::nanoseconds elapsed{0};

    /// Counts the result and moves its output into the matching list.
    void add(FinishedTest&& result);
};

}  // namespace runner
