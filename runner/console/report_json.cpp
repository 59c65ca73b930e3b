// One JSON object per line, for tools that read the run as it happens.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "runner/console/report_formats.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

// Works byte by byte and passes bytes from 0x80 up through unchanged, so multi-byte sequences stay
// whole. It does not check the encoding: append_escaped must hand it valid UTF-8.
void append_escaped_utf8(std::string& line, std::string_view text) {
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const char c : text) {
        switch (c) {
        case '"': line += "\\\""; break;
        case '\\': line += "\\\\"; break;
        case '\b': line += "\\b"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\f': line += "\\f"; break;
        case '\r': line += "\\r"; break;
        default: {
            // The cast matters where char is signed: a byte such as 0xC3 would be negative there,
            // compare below 0x20 and be escaped as if it were a control character.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                line += "\\u00";
                line += hex[byte >> 4];
                line += hex[byte & 0x0F];
            } else {
                line += c;
            }
        }
        }
    }
}

// Captured output may hold any bytes; a JSON text must be UTF-8, so invalid
// sequences become U+FFFD. Valid text is escaped without a copy.
void append_escaped(std::string& line, std::string_view text) {
    if (platform::is_valid_utf8(text)) {
        append_escaped_utf8(line, text);
    } else {
        append_escaped_utf8(line, platform::lossy_utf8(text));
    }
}

/// One event: "{ " + members joined by ", " + " }\n".
class Event {
public:
    // Only the value is escaped. The key goes out as given, here and in the other member
    // functions, so it must need no escaping; the callers pass plain literals.
    Event& text(std::string_view key, std::string_view value) {
        open(key);
        line_ += '"';
        append_escaped(line_, value);
        line_ += '"';
        return *this;
    }

    Event& number(std::string_view key, std::uint64_t value) { return bare(key, std::to_string(value)); }

    Event& truth(std::string_view key, bool value) { return bare(key, value ? "true" : "false"); }

    // Written without quotes, so a reader gets a JSON number and not a string.
    Event& seconds(std::string_view key, std::chrono::nanoseconds value) {
        return bare(key, seconds_shortest(value));
    }

    // The line goes out in one write, so that output of tests running without
    // capture can come between events but never inside one.
    void write_to(ReportOutput& out) {
        // Closes the object, so this must be the last call on an event and be made only once; a
        // member added afterwards would land behind the brace.
        line_ += " }\n";
        out.write(line_);
    }

private:
    Event& bare(std::string_view key, std::string_view value) {
        open(key);
        line_ += value;
        return *this;
    }

    void open(std::string_view key) {
        // An empty line marks the first member, which brings the opening brace with it; later ones
        // bring a comma. Adding "passed" 3 and then "failed" 0 gives { "passed": 3, "failed": 0.
        // An event therefore needs at least one member before write_to, or its brace is never
        // opened.
        line_ += line_.empty() ? "{ \"" : ", \"";
        line_ += key;
        line_ += "\": ";
    }

    std::string line_;
};

// The three kinds of failure share one word; report_result tells them apart with a "message" or
// "reason" member. The switch has no default, so a compiler can warn when a new kind is not
// handled, and the return after it covers a value outside the enumerators.
std::string_view event_word(TestOutcome::Kind kind) {
    switch (kind) {
    case TestOutcome::Kind::Passed: return "ok";
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
    case TestOutcome::Kind::OverTimeLimit: return "failed";
    case TestOutcome::Kind::Ignored: return "ignored";
    case TestOutcome::Kind::Measured: return "bench";
    }
    return "failed";
}

// Keeps nothing between calls but its two references: each callback builds a complete event and
// writes it at once, so a reader can follow the run while it is going on.
class JsonFormatter final : public ReportFormatter {
public:
    explicit JsonFormatter(const FormatterContext& context) : options_(context.options), out_(context.out) {}

    void begin_listing() override { Event().text("type", "suite").text("event", "discovery").write_to(out_); }

    void list_test(const TestRecord& record, std::string_view kind_word) override {
        // Every member is present for every record: a missing ignore reason becomes an empty
        // string, which also keeps a null pointer from being turned into a string_view.
        Event()
            .text("type", kind_word)
            .text("event", "discovered")
            .text("name", record.name)
            .truth("ignore", record.ignored)
            .text("ignore_message", record.ignore_reason ? record.ignore_reason : "")
            .text("source_path", record.source_file)
            .number("start_line", record.start_line)
            .number("start_col", record.start_col)
            .number("end_line", record.end_line)
            .number("end_col", record.end_col)
            .write_to(out_);
    }

    // The total leaves out the ignored count because list_tests has already counted those records
    // under their kind: 2 tests and 1 benchmark, one of them ignored, give a total of 3.
    void end_listing(const ListingCounts& counts) override {
        Event()
            .text("type", "suite")
            .text("event", "completed")
            .number("tests", counts.tests)
            .number("benchmarks", counts.benchmarks)
            .number("total", counts.tests + counts.benchmarks)
            .number("ignored", counts.ignored)
            .write_to(out_);
    }

    void begin_run(std::size_t selected, std::optional<std::uint64_t> seed) override {
        Event event;
        event.text("type", "suite").text("event", "started").number("test_count", selected);
        if (seed) {
            event.number("shuffle_seed", *seed);
        }
        event.write_to(out_);
    }

    void announce_test(const TestRecord& record) override {
        Event().text("type", "test").text("event", "started").text("name", record.name).write_to(out_);
    }

    // This "timeout" event is only a notice about a slow test. A result that exceeded its time
    // limit is reported by report_result as "failed" with a reason.
    void note_slow_test(const TestRecord& record) override {
        Event().text("type", "test").text("event", "timeout").text("name", record.name).write_to(out_);
    }

    void report_result(const FinishedTest& result, const RunTally&) override {
        const TestOutcome& outcome = result.outcome;
        Event event;
        event.text("type", "test").text("name", result.record->name).text("event", event_word(outcome.kind));
        // Without a measured time the member is left out, so readers must not expect it in each
        // result.
        if (result.exec_time) {
            event.seconds("exec_time", *result.exec_time);
        }
        // The output as captured: the message of FailedWithMessage has a member
        // of its own and is not appended here.
        if (!result.output.empty() && (outcome.kind != TestOutcome::Kind::Passed || options_.show_output)) {
            // A passed test's output is added only when show_output is set; for the other kinds it
            // is added whenever there is any.
            event.text("stdout", result.output);
        }
        switch (outcome.kind) {
        case TestOutcome::Kind::FailedWithMessage:
            event.text("message", outcome.message);
            break;
        case TestOutcome::Kind::OverTimeLimit:
            event.text("reason", "time limit exceeded");
            break;
        case TestOutcome::Kind::Ignored:
            // Unlike in the listing, an ignored test without a reason gets no message member at
            // all.
            if (result.record->ignore_reason) {
                event.text("message", result.record->ignore_reason);
            }
            break;
        case TestOutcome::Kind::Passed:
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::Measured:
            break;
        }
        event.write_to(out_);
    }

    // The event word and the returned value both follow from the failed count alone, so ignored or
    // measured tests do not spoil an "ok".
    bool end_run(const RunTally& tally) override {
        Event()
            .text("type", "suite")
            .text("event", tally.failed == 0 ? "ok" : "failed")
            .number("passed", tally.passed)
            .number("failed", tally.failed)
            .number("ignored", tally.ignored)
            .number("measured", tally.measured)
            .number("filtered_out", tally.filtered_out)
            .seconds("exec_time", tally.elapsed)
            .write_to(out_);
        return tally.failed == 0;
    }

private:
    const RunOptions& options_;
    ReportOutput& out_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_json_formatter(const FormatterContext& context) {
    return std::make_unique<JsonFormatter>(context);
}

}  // namespace runner
