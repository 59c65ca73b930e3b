/*
 * Chooses the words and the place a report shows for a failed test, falling back from the most
 * specific source to the most general.
 */
#include "runner/running/failure_text.hpp"

namespace runner {

std::string_view failure_text(const FinishedTest& result) noexcept {
    if (result.outcome.kind == TestOutcome::Kind::FailedWithMessage) {
        return result.outcome.message;
    }
    // Tested before the failure: a test that failed as expected and then ran too long holds both,
    // and its expected message is not why it failed.
    if (result.outcome.kind == TestOutcome::Kind::OverTimeLimit) {
        return "time limit exceeded";
    }
    if (result.failure) {
        return result.failure->message;
    }
    return "test failed";
}

SourcePosition failure_position(const FinishedTest& result) noexcept {
    if (result.failure) {
        return result.failure->where;
    }
    const TestRecord& record = *result.record;
    // The file is a string_view, which must not be built from a null pointer.
    return {record.source_file != nullptr ? record.source_file : "", static_cast<std::uint32_t>(record.start_line),
            static_cast<std::uint32_t>(record.start_col)};
}

}  // namespace runner
