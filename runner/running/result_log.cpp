/*
 * Writes the result log: each entry is put together as a whole string, line break included, and
 * then handed to the file in one write. Listed tests start with the caller's kind word, finished
 * ones with a word drawn from their outcome.
 */
#include "runner/running/result_log.hpp"

#include "platform/io_error.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

std::string outcome_word(const TestRecord& record, const TestOutcome& outcome) {
    switch (outcome.kind) {
    case TestOutcome::Kind::Passed: return "ok";
    case TestOutcome::Kind::Failed: return "failed";
    case TestOutcome::Kind::FailedWithMessage: return "failed: " + outcome.message;
    case TestOutcome::Kind::Ignored:
        return record.ignore_reason ? "ignored: " + std::string(record.ignore_reason) : "ignored";
    case TestOutcome::Kind::OverTimeLimit: return "failed (time limit exceeded)";
    case TestOutcome::Kind::Measured: return "bench";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return {};
}

}  // namespace

ResultLog::ResultLog(const std::string& path) : file_(path) {}

void ResultLog::log_listed(const TestRecord& record, std::string_view kind_word) {
    std::string line(kind_word);
    line += ' ';
    line += record.name;
    line += '\n';
    write_line(line);
}

void ResultLog::log_result(const FinishedTest& result) {
    std::string line = outcome_word(*result.record, result.outcome);
    line += ' ';
    line += result.record->name;
    // Set only when the run's time options ask for it, so other runs log no time.
    if (result.exec_time) {
        line += " <";
        line += seconds_fixed(*result.exec_time, 3);
        line += "s>";
    }
    line += '\n';
    write_line(line);
}

void ResultLog::write_line(const std::string& line) { file_.write(line); }

}  // namespace runner
