/*
 * Sorts finished tests into a run's counts and lists, and picks the recorded step that a failure
 * report shows.
 */
#include "runner/running/outcome.hpp"

#include <algorithm>

namespace runner {

const ProcessStep* failing_step(const FinishedTest& result) noexcept {
    // With 5 steps recorded and steps_before 3, the result is steps[2], as the last two came from
    // clean-up. The min keeps the index in range where fewer steps were kept than counted.
    const std::size_t before = result.failure ? std::min(result.failure->steps_before, result.steps.size())
                                              : result.steps.size();
    return before == 0 ? nullptr : &result.steps[before - 1];
}

void RunTally::add(FinishedTest&& result) {
    TalliedTest entry{result.record, std::move(result.output)};
    switch (result.outcome.kind) {
    case TestOutcome::Kind::Passed:
        ++passed;
        successes.push_back(std::move(entry));
        break;
    case TestOutcome::Kind::Failed:
        ++failed;
        failures.push_back(std::move(entry));
        break;
    case TestOutcome::Kind::FailedWithMessage:
        ++failed;
        // TalliedTest holds no outcome, so the note travels at the end of the captured output.
        entry.output += "note: ";
        entry.output += result.outcome.message;
        failures.push_back(std::move(entry));
        break;
    case TestOutcome::Kind::OverTimeLimit:
        ++failed;
        time_failures.push_back(std::move(entry));
        break;
    case TestOutcome::Kind::Ignored:
        ++ignored;
        ignored_tests.push_back(std::move(entry));
        break;
    case TestOutcome::Kind::Measured:
        // A measured test is only counted; its entry, output included, is dropped here.
        ++measured;
        break;
    }
}

}  // namespace runner
