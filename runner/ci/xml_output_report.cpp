// The JUnit document of XML_OUTPUT_FILE, on one line, written when the run
// ends. Beside the console's, it also tells CI servers and dashboards where
// each test lives, why it failed and what it ran, and which run, shard and
// machine the report comes from.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/console/junit_pieces.hpp"
#include "runner/running/failure_text.hpp"
#include "runner/text/size_text.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

using junit::append_attribute;
using junit::Whitespace;

// A stream of a program the test ran: its size, then its excerpt on the lines
// that follow, "empty" when it had no bytes.
void append_stream(std::string& text, std::string_view name, const StreamExcerpt& stream) {
    text += '\n';
    text += name;
    if (stream.size == 0 && stream.text.empty()) {
        text += ": empty";
        return;
    }
    text += " (" + size_in_bytes(stream.size) + "):\n";
    std::string_view excerpt = stream.text;
    if (excerpt.ends_with('\n')) {
        excerpt.remove_suffix(1);
    }
    text += excerpt;
}

// The program a failed test ran last: the failure is most often the check of
// that run's results, which the test makes as soon as the run is over.
std::string step_text(const ProcessStep& step) {
    std::string text = step.background ? "last program run (in the background): " : "last program run: ";
    text += step.command;
    for (const std::string& change : step.environment) {
        text += "\nenvironment: " + change;
    }
    // The exit code as digits, or "none: " and why there is none.
    text += "\nexit code: " + step.ending;
    if (step.input.size != 0 || !step.input.text.empty()) {
        append_stream(text, "standard input", step.input);
    }
    append_stream(text, "standard output", step.output);
    append_stream(text, "standard error", step.errors);
    return text;
}

struct StoredResult {
    TestRecord record;
    TestOutcome outcome;
    std::chrono::nanoseconds duration;
    std::string output;
    // Of failed tests only.
    std::optional<FailureDetail> failure;
    std::optional<ProcessStep> last_step;
    std::string failure_text;  // failure_text.hpp
};

class XmlOutputReport final : public QuietFormatter {
public:
    explicit XmlOutputReport(const SideReportContext& context) : config_(context.run), out_(context.out) {}

    void begin_run(std::size_t, std::optional<std::uint64_t>) override {
        timestamp_ = utc_timestamp(std::chrono::system_clock::now());
        out_.write(junit::declaration);
    }

    void report_result(const FinishedTest& result, const RunTally&) override {
        StoredResult stored{*result.record, result.outcome, result.duration, result.output, std::nullopt, std::nullopt, {}};
        if (result.outcome.counts_as_failed()) {
            stored.failure = result.failure;
            stored.failure_text = failure_text(result);
            if (const ProcessStep* step = failing_step(result)) {
                stored.last_step = *step;
            }
        }
        results_.push_back(std::move(stored));
    }

    bool end_run(const RunTally& tally) override {
        out_.write(head(tally));
        junit::write_testcases_and_end(out_, results_, [this](const StoredResult& result) { return testcase(result); });
        return tally.failed == 0;
    }

private:
    // The suite is named by the run, and by its shard where it is one, so
    // that the reports of a run's shards can be told apart; the shard is also
    // a property, for readers that group by it.
    std::string head(const RunTally& tally) const {
        const std::string& suite = config_.reports.suite_name;
        const std::optional<Shard>& shard = config_.protocol.shard;
        std::string shard_text;
        if (shard) {
            shard_text = std::to_string(shard->index + 1) + "/" + std::to_string(shard->total);
        }
        std::string head = "<testsuites><testsuite";
        append_attribute(head, "name",
                         shard ? suite + " (shard " + std::to_string(shard->index + 1) + " of " +
                                     std::to_string(shard->total) + ")"
                               : suite);
        append_attribute(head, "package", suite);
        head += R"( id="0" errors="0")";
        junit::append_counts(head, tally);
        append_attribute(head, "time", seconds_shortest(tally.elapsed));
        append_attribute(head, "timestamp", timestamp_);
        if (const std::string host = platform::host_name(); !host.empty()) {
            append_attribute(head, "hostname", host);
        }
        head += '>';
        if (shard) {
            head += R"(<properties><property name="shard")";
            append_attribute(head, "value", shard_text);
            head += "/></properties>";
        }
        return head;
    }

    // The failure's message, where the body raised it, and the program the
    // test ran last.
    std::string failure_body(const StoredResult& result, const std::string& message) const {
        std::string body = message;
        if (result.failure && !result.failure->where.file.empty()) {
            body += "\nat " + repository_path(config_.reports, result.failure->where.file) + ":" +
                    std::to_string(result.failure->where.line) + ":" + std::to_string(result.failure->where.column);
        }
        if (result.last_step) {
            body += "\n\n" + step_text(*result.last_step);
        }
        return body;
    }

    std::string testcase(const StoredResult& result) const {
        const TestOutcome::Kind kind = result.outcome.kind;
        std::string piece;
        junit::append_testcase_start(piece, result.record, result.duration, Whitespace::Kept);
        if (result.record.source_file != nullptr && result.record.source_file[0] != '\0') {
            append_attribute(piece, "file", repository_path(config_.reports, result.record.source_file),
                             Whitespace::Kept);
            if (result.record.start_line != 0) {
                append_attribute(piece, "line", std::to_string(result.record.start_line));
            }
        }
        const bool failed = kind != TestOutcome::Kind::Passed;
        const bool output_shown = !result.output.empty() && (failed || config_.options.show_output);
        if (!failed && !output_shown) {
            piece += "/>";
            return piece;
        }
        piece += '>';
        if (failed) {
            junit::append_failure_start(piece, kind, &result.failure_text, Whitespace::Kept);
            piece += '>';
            junit::append_text(piece, failure_body(result, result.failure_text));
            piece += "</failure>";
        }
        if (output_shown) {
            piece += "<system-out>";
            junit::append_text(piece, result.output);
            piece += "</system-out>";
        }
        piece += "</testcase>";
        return piece;
    }

    const RunConfig& config_;
    ReportOutput& out_;
    std::string timestamp_;
    std::vector<StoredResult> results_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_xml_output_report(const SideReportContext& context) {
    return std::make_unique<XmlOutputReport>(context);
}

}  // namespace runner
