// One XML document on one line, written when the run ends. The report on
// standard output keeps the format that readers of it expect; the one of
// XML_OUTPUT_FILE, beside the console's, also tells CI servers and dashboards
// where each test lives, why it failed and what it ran, and which run,
// shard and machine the report comes from.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/run/failure_text.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/command_line/run_config.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

// The class of a unit test at the top level, whose name has no "::".
constexpr std::string_view top_level_class = "root";
// The class of a documentation example whose name has no " - ".
constexpr std::string_view example_class = "example";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

struct TestcaseName {
    std::string_view class_name;
    std::string_view name;
};

TestcaseName testcase_name(const TestRecord& record) {
    const std::string_view name = record.name;
    switch (record.kind) {
    case TestKind::Integration:
        return {"integration", name};
    case TestKind::Unknown:
        return {"unknown", name};
    case TestKind::DocExample: {
        const auto split = name.find(" - ");
        if (split == std::string_view::npos) {
            return {example_class, trimmed(name)};
        }
        return {trimmed(name.substr(0, split)), trimmed(name.substr(split + 3))};
    }
    case TestKind::Unit: {
        const auto split = name.rfind("::");
        if (split == std::string_view::npos) {
            return {top_level_class, name};
        }
        return {name.substr(0, split), name.substr(split + 2)};
    }
    }
    return {"unknown", name};
}

// XML 1.0 allows neither the C0 controls other than tab, line feed and
// carriage return nor U+FFFE and U+FFFF, not even as character references: a
// tool that colours its errors would make the whole document unreadable. They
// become visible escapes ("\x1B", "\u{FFFE}"), so that a reader still sees
// what was printed. Appends the escape and returns the bytes it stands for when
// `text` starts with such a character; returns 0 otherwise.
std::size_t append_if_not_xml_char(std::string& piece, std::string_view text) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
        constexpr std::string_view hex = "0123456789ABCDEF";
        piece += "\\x";
        piece += hex[byte >> 4];
        piece += hex[byte & 0xF];
        return 1;
    }
    if (text.starts_with("\xEF\xBF\xBE") || text.starts_with("\xEF\xBF\xBF")) {
        piece += text[2] == '\xBE' ? "\\u{FFFE}" : "\\u{FFFF}";
        return 3;
    }
    return 0;
}

// How white space other than the blank is written in attributes. A reader
// turns a tab, carriage return or line feed written as itself into a blank;
// written as a reference it reads back as it was.
enum class Whitespace { AsWritten, Kept };

// What of a text becomes references besides the markup characters and line
// feeds, which always do.
struct Escapes {
    bool quotes;
    bool carriage_returns;
    bool tabs;
};

// `text` as UTF-8 with markup characters, line feeds and what `escapes` names
// written as references, and what XML cannot hold made visible.
void append_escaped(std::string& piece, std::string_view text, Escapes escapes) {
    const std::string decoded = platform::lossy_utf8(text);
    for (std::size_t at = 0; at < decoded.size();) {
        if (const std::size_t escaped = append_if_not_xml_char(piece, std::string_view(decoded).substr(at))) {
            at += escaped;
            continue;
        }
        switch (const char c = decoded[at++]) {
        case '&': piece += "&amp;"; break;
        case '<': piece += "&lt;"; break;
        case '>': piece += "&gt;"; break;
        case '\n': piece += "&#xA;"; break;
        case '"': piece += escapes.quotes ? "&quot;" : "\""; break;
        case '\r': piece += escapes.carriage_returns ? "&#xD;" : "\r"; break;
        case '\t': piece += escapes.tabs ? "&#x9;" : "\t"; break;
        default: piece += c;
        }
    }
}

// An attribute: space, name, "=", the value in double quotes. Markup
// characters and line feeds become references, so that any name or message
// keeps the document well formed and on one line.
void append_attribute(std::string& piece, std::string_view name, std::string_view value,
                      Whitespace whitespace = Whitespace::AsWritten) {
    piece += ' ';
    piece += name;
    piece += "=\"";
    const bool kept = whitespace == Whitespace::Kept;
    append_escaped(piece, value, {true, kept, kept});
    piece += '"';
}

// Text as one piece of character data on one line: markup characters, line
// feeds and carriage returns become references. Readers that make a list of
// several CDATA sections in one element see a single text here.
void append_text(std::string& piece, std::string_view text) { append_escaped(piece, text, {false, true, false}); }

// The output as CDATA sections on one line: "]]>" and "<?" are split across
// two sections, and every run of line feeds stands between sections as
// character references.
void append_cdata(std::string& piece, std::string_view output) {
    const std::string text = platform::lossy_utf8(output);
    piece += "<![CDATA[";
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = std::string_view(text).substr(at);
        if (rest.starts_with("]]>")) {
            piece += "]]]]><![CDATA[>";
            at += 3;
        } else if (rest.starts_with("<?")) {
            piece += "<]]><![CDATA[?";
            at += 2;
        } else if (rest.front() == '\n') {
            // Only sections made here are dropped when empty; the text
            // itself is never touched, whatever it holds.
            piece += "]]>";
            for (; at < text.size() && text[at] == '\n'; ++at) {
                piece += "&#xA;";
            }
            piece += "<![CDATA[";
        } else if (const std::size_t escaped = append_if_not_xml_char(piece, rest)) {
            at += escaped;
        } else {
            piece += rest.front();
            ++at;
        }
    }
    piece += "]]>";
}

// The run's start as ISO 8601 in UTC, to the second: "2025-03-04T05:06:07Z".
std::string utc_timestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto second = floor<seconds>(at);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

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

// What the XML_OUTPUT_FILE report knows besides the results: the run's
// settings, and when it started.
struct RunContext {
    const RunConfig& config;
    std::string timestamp;
};

struct StoredResult {
    TestRecord record;
    TestOutcome outcome;
    std::chrono::nanoseconds duration;
    std::string output;
    // For the XML_OUTPUT_FILE report, of failed tests only.
    std::optional<FailureDetail> failure;
    std::optional<ProcessStep> last_step;
    std::string failure_text;  // failure_text.hpp
};

class JunitFormatter final : public ReportFormatter {
public:
    explicit JunitFormatter(const FormatterContext& context)
        : options_(context.options), out_(context.out), measured_times_(context.measured_times) {
        if (context.measured_times && context.run != nullptr) {
            run_.emplace(RunContext{*context.run, {}});
        }
    }

    // A listing in this format is written by the pretty formatter.
    void begin_listing() override {}
    void list_test(const TestRecord&, std::string_view) override {}
    void end_listing(const ListingCounts&) override {}

    void begin_run(std::size_t, std::optional<std::uint64_t>) override {
        if (run_) {
            run_->timestamp = utc_timestamp(std::chrono::system_clock::now());
        }
        out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    }

    void announce_test(const TestRecord&) override {}
    void note_slow_test(const TestRecord&) override {}

    void report_result(const FinishedTest& result, const RunTally&) override {
        const auto duration = measured_times_ ? result.duration : result.exec_time.value_or(std::chrono::nanoseconds{0});
        StoredResult stored{*result.record, result.outcome, duration, result.output, std::nullopt, std::nullopt, {}};
        if (run_ && result.outcome.counts_as_failed()) {
            stored.failure = result.failure;
            stored.failure_text = failure_text(result);
            if (const ProcessStep* step = failing_step(result)) {
                stored.last_step = *step;
            }
        }
        results_.push_back(std::move(stored));
    }

    bool end_run(const RunTally& tally) override {
        out_.write(run_ ? file_head(tally) : console_head(tally));
        for (const StoredResult& result : results_) {
            const std::string piece = run_ ? file_testcase(result) : testcase(result);
            if (!piece.empty()) {
                out_.write(piece);
            }
        }
        out_.write("<system-out/><system-err/></testsuite></testsuites>\n");
        return tally.failed == 0;
    }

private:
    static std::string console_head(const RunTally& tally) {
        std::string head = R"(<testsuites><testsuite name="test" package="test" id="0" errors="0")";
        append_attribute(head, "failures", std::to_string(tally.failed));
        append_attribute(head, "tests", std::to_string(tally.total));
        append_attribute(head, "skipped", std::to_string(tally.ignored));
        head += " >";
        return head;
    }

    // The suite is named by the run, and by its shard where it is one, so
    // that the reports of a run's shards can be told apart; the shard is also
    // a property, for readers that group by it.
    std::string file_head(const RunTally& tally) const {
        const RunConfig& config = run_->config;
        const std::string& suite = config.reports.suite_name;
        const std::optional<Shard>& shard = config.protocol.shard;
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
        append_attribute(head, "failures", std::to_string(tally.failed));
        append_attribute(head, "tests", std::to_string(tally.total));
        append_attribute(head, "skipped", std::to_string(tally.ignored));
        append_attribute(head, "time", seconds_shortest(tally.elapsed));
        append_attribute(head, "timestamp", run_->timestamp);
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

    std::string testcase(const StoredResult& result) const {
        const TestOutcome::Kind kind = result.outcome.kind;
        if (kind == TestOutcome::Kind::Ignored || kind == TestOutcome::Kind::Measured) {
            return {};
        }
        const TestcaseName names = testcase_name(result.record);
        std::string piece = "<testcase";
        append_attribute(piece, "classname", names.class_name);
        append_attribute(piece, "name", names.name);
        append_attribute(piece, "time", seconds_shortest(result.duration));

        if (kind == TestOutcome::Kind::Passed) {
            if (!options_.show_output || result.output.empty()) {
                piece += "/>";
                return piece;
            }
            piece += "><system-out>";
            append_cdata(piece, result.output);
            piece += "</system-out></testcase>";
            return piece;
        }

        piece += "><failure";
        if (kind == TestOutcome::Kind::FailedWithMessage) {
            append_attribute(piece, "message", result.outcome.message);
        }
        if (kind == TestOutcome::Kind::OverTimeLimit) {
            piece += R"( type="timeout"/></testcase>)";
            return piece;
        }
        piece += R"( type="assert"/>)";
        if (!result.output.empty()) {
            piece += "<system-out>";
            append_cdata(piece, result.output);
            piece += "</system-out>";
        }
        piece += "</testcase>";
        return piece;
    }

    // The failure's message, where the body raised it, and the program the
    // test ran last.
    std::string failure_body(const StoredResult& result, const std::string& message) const {
        std::string body = message;
        if (result.failure && !result.failure->where.file.empty()) {
            body += "\nat " + repository_path(run_->config.reports, result.failure->where.file) + ":" +
                    std::to_string(result.failure->where.line) + ":" + std::to_string(result.failure->where.column);
        }
        if (result.last_step) {
            body += "\n\n" + step_text(*result.last_step);
        }
        return body;
    }

    std::string file_testcase(const StoredResult& result) const {
        const TestOutcome::Kind kind = result.outcome.kind;
        if (kind == TestOutcome::Kind::Ignored || kind == TestOutcome::Kind::Measured) {
            return {};
        }
        const TestcaseName names = testcase_name(result.record);
        std::string piece = "<testcase";
        append_attribute(piece, "classname", names.class_name, Whitespace::Kept);
        append_attribute(piece, "name", names.name, Whitespace::Kept);
        append_attribute(piece, "time", seconds_shortest(result.duration));
        if (result.record.source_file != nullptr && result.record.source_file[0] != '\0') {
            append_attribute(piece, "file", repository_path(run_->config.reports, result.record.source_file),
                             Whitespace::Kept);
            if (result.record.start_line != 0) {
                append_attribute(piece, "line", std::to_string(result.record.start_line));
            }
        }
        const bool failed = kind != TestOutcome::Kind::Passed;
        const bool output_shown = !result.output.empty() && (failed || options_.show_output);
        if (!failed && !output_shown) {
            piece += "/>";
            return piece;
        }
        piece += '>';
        if (failed) {
            const std::string& message = result.failure_text;
            piece += "<failure";
            append_attribute(piece, "message", message, Whitespace::Kept);
            append_attribute(piece, "type", kind == TestOutcome::Kind::OverTimeLimit ? "timeout" : "assert");
            piece += '>';
            append_text(piece, failure_body(result, message));
            piece += "</failure>";
        }
        if (output_shown) {
            piece += "<system-out>";
            append_text(piece, result.output);
            piece += "</system-out>";
        }
        piece += "</testcase>";
        return piece;
    }

    const RunOptions& options_;
    ReportOutput& out_;
    bool measured_times_;
    std::optional<RunContext> run_;
    std::vector<StoredResult> results_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_junit_formatter(const FormatterContext& context) {
    return std::make_unique<JunitFormatter>(context);
}

}  // namespace runner
