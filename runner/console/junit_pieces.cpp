#include "runner/console/junit_pieces.hpp"

#include "platform/utf8.hpp"
#include "runner/text/time_text.hpp"

namespace runner::junit {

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

}  // namespace

void append_attribute(std::string& piece, std::string_view name, std::string_view value, Whitespace whitespace) {
    piece += ' ';
    piece += name;
    piece += "=\"";
    const bool kept = whitespace == Whitespace::Kept;
    append_escaped(piece, value, {true, kept, kept});
    piece += '"';
}

// Readers that make a list of several CDATA sections in one element see a
// single text here.
void append_text(std::string& piece, std::string_view text) { append_escaped(piece, text, {false, true, false}); }

// "]]>" and "<?" are split across two sections, and every run of line feeds
// stands between sections as character references.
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

void append_counts(std::string& piece, const RunTally& tally) {
    append_attribute(piece, "failures", std::to_string(tally.failed));
    append_attribute(piece, "tests", std::to_string(tally.total));
    append_attribute(piece, "skipped", std::to_string(tally.ignored));
}

bool has_testcase(const TestOutcome& outcome) noexcept {
    return outcome.kind != TestOutcome::Kind::Ignored && outcome.kind != TestOutcome::Kind::Measured;
}

void append_testcase_start(std::string& piece, const TestRecord& record, std::chrono::nanoseconds duration,
                           Whitespace whitespace) {
    const TestcaseName names = testcase_name(record);
    piece += "<testcase";
    append_attribute(piece, "classname", names.class_name, whitespace);
    append_attribute(piece, "name", names.name, whitespace);
    append_attribute(piece, "time", seconds_shortest(duration));
}

void append_failure_start(std::string& piece, TestOutcome::Kind kind, const std::string* message,
                          Whitespace whitespace) {
    piece += "<failure";
    if (message != nullptr) {
        append_attribute(piece, "message", *message, whitespace);
    }
    append_attribute(piece, "type", kind == TestOutcome::Kind::OverTimeLimit ? "timeout" : "assert");
}

}  // namespace runner::junit
