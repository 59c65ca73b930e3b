// One XML document on one line, written when the run ends.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"
#include "report_formatter.hpp"
#include "time_text.hpp"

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

// An attribute: space, name, "=", the value in double quotes. Markup
// characters and line feeds become references, so that any name or message
// keeps the document well formed and on one line.
void append_attribute(std::string& piece, std::string_view name, std::string_view value) {
    piece += ' ';
    piece += name;
    piece += "=\"";
    const std::string decoded = platform::lossy_utf8(value);
    for (std::size_t at = 0; at < decoded.size();) {
        if (const std::size_t escaped = append_if_not_xml_char(piece, std::string_view(decoded).substr(at))) {
            at += escaped;
            continue;
        }
        switch (const char c = decoded[at++]) {
        case '&': piece += "&amp;"; break;
        case '<': piece += "&lt;"; break;
        case '>': piece += "&gt;"; break;
        case '"': piece += "&quot;"; break;
        case '\n': piece += "&#xA;"; break;
        default: piece += c;
        }
    }
    piece += '"';
}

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

struct StoredResult {
    TestRecord record;
    TestOutcome outcome;
    std::chrono::nanoseconds duration;
    std::string output;
};

class JunitFormatter final : public ReportFormatter {
public:
    explicit JunitFormatter(const FormatterContext& context)
        : options_(context.options), out_(context.out), measured_times_(context.measured_times) {}

    // A listing in this format is written by the pretty formatter.
    void begin_listing() override {}
    void list_test(const TestRecord&, std::string_view) override {}
    void end_listing(const ListingCounts&) override {}

    void begin_run(std::size_t, std::optional<std::uint64_t>) override {
        out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    }

    void announce_test(const TestRecord&) override {}
    void note_slow_test(const TestRecord&) override {}

    void report_result(const FinishedTest& result, const RunTally&) override {
        const auto duration = measured_times_ ? result.duration : result.exec_time.value_or(std::chrono::nanoseconds{0});
        results_.push_back({*result.record, result.outcome, duration, result.output});
    }

    bool end_run(const RunTally& tally) override {
        std::string head = R"(<testsuites><testsuite name="test" package="test" id="0" errors="0")";
        append_attribute(head, "failures", std::to_string(tally.failed));
        append_attribute(head, "tests", std::to_string(tally.total));
        append_attribute(head, "skipped", std::to_string(tally.ignored));
        head += " >";
        out_.write(head);
        for (const StoredResult& result : results_) {
            const std::string piece = testcase(result);
            if (!piece.empty()) {
                out_.write(piece);
            }
        }
        out_.write("<system-out/><system-err/></testsuite></testsuites>\n");
        return tally.failed == 0;
    }

private:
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

    const RunOptions& options_;
    ReportOutput& out_;
    bool measured_times_;
    std::vector<StoredResult> results_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_junit_formatter(const FormatterContext& context) {
    return std::make_unique<JunitFormatter>(context);
}

}  // namespace runner
