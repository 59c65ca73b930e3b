// One XML document on one line, written when the run ends, in the format
// that readers of the report on standard output expect.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/console/junit_pieces.hpp"
#include "runner/console/report_formats.hpp"
#include "runner/console/report_formatter.hpp"

namespace runner {

namespace {

using junit::append_attribute;

// Holds a result until end_run. Outcome and output are held by value, so they do not depend on the
// FinishedTest that report_result was given.
struct StoredResult {
    TestRecord record;
    TestOutcome outcome;
    std::chrono::nanoseconds duration;
    std::string output;
};

// The testsuite element carries the final counts in its start tag, ahead of the testcases, so
// results cannot be written as they arrive. report_result only stores them, and end_run writes the
// head and then the testcases in the order they finished. Memory use therefore grows with the
// captured output.
class JunitFormatter final : public ReportFormatter {
public:
    explicit JunitFormatter(const FormatterContext& context) : options_(context.options), out_(context.out) {}

    // A listing in this format is written by the pretty formatter.
    void begin_listing() override {}
    void list_test(const TestRecord&, std::string_view) override {}
    void end_listing(const ListingCounts&) override {}

    void begin_run(std::size_t, std::optional<std::uint64_t>) override { out_.write(junit::declaration); }

    void announce_test(const TestRecord&) override {}
    void note_slow_test(const TestRecord&) override {}

    void report_result(const FinishedTest& result, const RunTally&) override {
        // A result without a measured time is stored as zero, because the start of a testcase
        // needs a duration.
        results_.push_back({*result.record, result.outcome, result.exec_time.value_or(std::chrono::nanoseconds{0}),
                            result.output});
    }

    bool end_run(const RunTally& tally) override {
        std::string head = R"(<testsuites><testsuite name="test" package="test" id="0" errors="0")";
        junit::append_counts(head, tally);
        // Ends the start tag that the literal above left open; append_counts has to come before
        // this, as it adds attributes to that tag.
        head += " >";
        out_.write(head);
        // Ignored and measured results are stored too, but has_testcase drops them here, so
        // testcase sees only passed and failed ones.
        junit::write_testcases_and_end(out_, results_, [this](const StoredResult& result) { return testcase(result); });
        return tally.failed == 0;
    }

private:
    // The start tag is left open by append_testcase_start, so each path must end it: with "/>"
    // when the element has no content, otherwise with ">" and a closing tag. After the branch for
    // passed tests, the remaining kinds are treated as failures.
    std::string testcase(const StoredResult& result) const {
        const TestOutcome::Kind kind = result.outcome.kind;
        std::string piece;
        junit::append_testcase_start(piece, result.record, result.duration, junit::Whitespace::AsWritten);

        if (kind == TestOutcome::Kind::Passed) {
            if (!options_.show_output || result.output.empty()) {
                piece += "/>";
                return piece;
            }
            piece += "><system-out>";
            junit::append_cdata(piece, result.output);
            piece += "</system-out></testcase>";
            return piece;
        }

        piece += '>';
        // The message is passed by pointer into the stored result; null means that the failure has
        // no message attribute.
        junit::append_failure_start(piece, kind,
                                    kind == TestOutcome::Kind::FailedWithMessage ? &result.outcome.message : nullptr,
                                    junit::Whitespace::AsWritten);
        piece += "/>";
        // The output of a test that ran out of time is not written.
        if (kind != TestOutcome::Kind::OverTimeLimit && !result.output.empty()) {
            piece += "<system-out>";
            junit::append_cdata(piece, result.output);
            piece += "</system-out>";
        }
        piece += "</testcase>";
        return piece;
    }

    const RunOptions& options_;
    ReportOutput& out_;
    std::vector<StoredResult> results_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_junit_formatter(const FormatterContext& context) {
    return std::make_unique<JunitFormatter>(context);
}

}  // namespace runner
