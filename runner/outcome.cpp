/*
 * Sorts each finished test into the run's counters and lists by its outcome. The total,
 * filtered-out count and elapsed time are left for others to set.
 */
#include "outcome.hpp"

namespace runner {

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
        // The note follows the captured output directly, with no line break put between them.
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
        // Only the count is kept; the entry and its output are dropped.
        ++measured;
        break;
    }
}

}  // namespace runner
