/*
 * Builds HTML by appending to a string the caller owns: the page's frame, escaped text, bounded
 * blocks of output and the list item for one process step. Titles, commands and output all pass
 * through append_valid, which escapes them and stops only between whole characters. It decodes
 * without checking, so its callers first replace invalid UTF-8. append_process_step measures how
 * far the page has grown to share one allowance among its blocks. Nothing is remembered between
 * calls: the caller must append start, content and end in that order.
 */
#include "runner/ci/page_pieces.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.hpp"
#include "runner/text/control_marks.hpp"
#include "runner/text/size_text.hpp"
#include "runner/text/text_excerpt.hpp"
#include "runner/text/time_text.hpp"

namespace runner::html {

namespace {

// No script may run, nothing may be fetched, no form sent and no base set:
// the page's own style is its only resource.
constexpr std::string_view policy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

// Class names are the only tie between these rules and the markup: "c" is the span of
// append_visible_mark, and "step", "ending", "time" and "note" are written by append_process_step.
// A name changed on one side alone loses its look without any error. The text goes into the style
// element unescaped, so it must not contain that element's closing tag.
constexpr std::string_view style = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#1b1b1b;background:#fff}
h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.15em;margin:1.4em 0 .5em}
.summary{margin:0 0 .5em}
.run{display:grid;grid-template-columns:max-content 1fr;gap:.1em .8em;margin:.3em 0 .5em}.run dt{color:#555}.run dd{margin:0;min-width:0;overflow-wrap:anywhere}.failed-count{color:#a31515;font-weight:bold}
pre,code{font:12.5px/1.35 ui-monospace,monospace}
pre{white-space:pre-wrap;overflow-wrap:anywhere;margin:.2em 0;padding:.35em .5em;background:#f6f6f6;border:1px solid #ddd;max-height:30em;overflow:auto}
.c{color:#fff;background:#8a6d00;border-radius:2px;padding:0 1px}
.note{color:#666;font-style:italic}
.timeline{margin:.5em 0 0 7em;position:relative}
.axis{position:relative;height:1.4em;color:#666;font-size:12px}
.axis span{position:absolute;top:0;white-space:nowrap}
.lane{position:relative;height:30px;margin:0 0 3px;background:#f1f1f1}
.lane-name{position:absolute;right:100%;margin-right:.6em;top:6px;white-space:nowrap;color:#444;font-size:12px}
.bar{position:absolute;top:2px;bottom:2px;min-width:3px;box-sizing:border-box;overflow:hidden;background:#a9d5a4;border:1px solid #4f9148}
.bar.failed{background:#f0aaaa;border-color:#b22}.bar.ignored{background:#ddd;border-color:#999}
.bar .run{position:absolute;top:50%;bottom:1px;min-width:1px;background:#245a9c}
.bar .run.background{top:1px;bottom:55%;background:#7c9fd0}
.test{margin:.3em 0;border:1px solid #ccc;border-radius:4px}
.test>summary{padding:.3em .6em;cursor:pointer}.test[open]>summary{border-bottom:1px solid #ddd}
.test .body{padding:.3em .8em .6em}
.outcome{display:inline-block;min-width:5.5em;font-weight:bold}
.failed>summary .outcome{color:#a31515}.passed>summary .outcome{color:#27632a}.ignored>summary .outcome{color:#666}
.time{color:#555;margin-left:.6em}.where{color:#444}
.steps{padding-left:1.6em}.step{margin:.5em 0}
.step dl{margin:.2em 0;display:grid;grid-template-columns:max-content 1fr;gap:.1em .8em}
.step dt{color:#555}.step dd{margin:0;min-width:0}
.ending.bad{color:#a31515;font-weight:bold}
h3{font-size:1em;margin:.8em 0 .2em}
)";

// The span has a price in bytes: 0x1B becomes 16 + 4 + 7 = 27 bytes as Elements, but 4 as Plain.
// append_valid builds the mark in a separate piece and measures it whole, so a cut cannot leave
// the span open.
void append_visible_mark(std::string& page, std::uint32_t code, Marks marks) {
    if (marks == Marks::Elements) {
        page += R"(<span class="c">)";
    }
    append_mark(page, code);
    if (marks == Marks::Elements) {
        page += "</span>";
    }
}

// Printable ASCII but the markup characters, tab and line feed.
constexpr bool stands_for_itself(unsigned char byte) {
    // Bytes from 0x80 up fail this test, so a plain run ends before any multi-byte character and
    // append_valid decodes that character as a whole.
    return (byte >= 0x20 && byte < 0x7F && byte != '&' && byte != '<' && byte != '>' && byte != '"' &&
            byte != '\'') ||
           byte == '\n' || byte == '\t';
}

// Valid UTF-8 only: `text` has been decoded. Appends at most `limit` bytes,
// never part of a character or of its escape, and returns how many bytes of
// `text` they show.
std::size_t append_valid(std::string& page, std::string_view text, Marks marks, std::size_t limit) {
    // The sum is taken only where it cannot wrap, since `limit` may be npos. With 100 bytes on the
    // page and a limit of 50, the end is 150; with npos it is npos, in effect no bound.
    const std::size_t end_of_room = limit > std::string::npos - page.size() ? std::string::npos : page.size() + limit;
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        // Most text stands for itself: appended a run at a time.
        std::size_t plain = at;
        // This cannot go below zero: both appends in the loop are held to end_of_room, so the page
        // never grows past it.
        const std::size_t room = end_of_room - page.size();
        while (plain < text.size() && plain - at < room && stands_for_itself(static_cast<unsigned char>(text[plain]))) {
            ++plain;
        }
        page.append(text.substr(at, plain - at));
        // `at` moves past the run before either test, so a stop for want of room still counts what
        // the run has shown.
        if ((at = plain) == text.size() || page.size() == end_of_room) {
            break;
        }
        // append_visible_mark appends, so without this a mark would repeat the piece before it.
        piece.clear();
        const auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (byte < 0x80) {
            // A markup character, or a control character: the others stood for themselves.
            switch (byte) {
            case '&': piece = "&amp;"; break;
            case '<': piece = "&lt;"; break;
            case '>': piece = "&gt;"; break;
            case '"': piece = "&quot;"; break;
            case '\'': piece = "&#39;"; break;
            default: append_visible_mark(piece, byte, marks);
            }
        } else {
            const platform::Utf8Character character = platform::character_at(text, at);
            const std::uint32_t code = character.code;
            length = character.length;
            if (is_marked(code)) {
                append_visible_mark(piece, code, marks);
            } else {
                piece = text.substr(at, length);
            }
        }
        // A piece that does not fit ends the text, even if a later, shorter one would fit: what is
        // shown is always an unbroken first part. With a limit of 5, "ab<c" writes "ab", finds 3
        // bytes left for the 4 of the reference, and returns 2.
        if (piece.size() > end_of_room - page.size()) {
            break;
        }
        page += piece;
        at += length;
    }
    return at;
}

}  // namespace

// `css_class` is written unescaped, so it must be a fixed word and never text from a test.
void append_preformatted(std::string& page, std::string_view text, std::string_view css_class, std::size_t limit) {
    page += "<pre class=\"";
    page += css_class;
    // The parser drops a line feed right after <pre>: this one, never the text's.
    page += "\">\n";
    // The bound is on what is written: an escape writes up to 27 bytes for
    // one. Text that is not UTF-8 is counted as decoded.
    const std::string decoded = platform::is_valid_utf8(text) ? std::string() : platform::lossy_utf8(text);
    // Empty `decoded` means the text was valid: an invalid text has at least one byte, and
    // decoding puts a replacement character for it. Valid text is thus shown without a copy.
    const std::string_view shown_text = decoded.empty() ? text : std::string_view(decoded);
    const std::size_t shown = append_valid(page, shown_text, Marks::Elements, std::min(limit, text_bound));
    page += "</pre>";
    // `shown` counts bytes of the text, not of the escapes written for them. With a limit of 10,
    // "<<<" has room for two 4-byte references, so the note says 2 of 3.
    if (shown < shown_text.size()) {
        page += "<p class=\"note\">[the page shows the first " + std::to_string(shown) + " of these " +
                std::to_string(shown_text.size()) + " bytes]</p>";
    }
}

namespace {

// `name` serves as both the visible term and the class of the block, unescaped in both places. The
// size shown is the stream's own figure, not the length of the text held here.
void append_stream(std::string& page, std::string_view name, const StreamExcerpt& stream, std::size_t limit) {
    page += "<dt>";
    page += name;
    page += " <span class=\"note\">";
    page += size_in_bytes(stream.size);
    page += "</span></dt><dd>";
    append_preformatted(page, stream.text, name, limit);
    page += "</dd>";
}

}  // namespace

void append_text(std::string& page, std::string_view text, Marks marks) {
    if (platform::is_valid_utf8(text)) {
        append_valid(page, text, marks, std::string::npos);
    } else {
        // The decoded copy is a temporary that lives until the call returns, which is long enough
        // because append_valid keeps no view of it. With no limit the whole text is written, so
        // the returned count is not needed.
        append_valid(page, platform::lossy_utf8(text), marks, std::string::npos);
    }
}

void append_page_start(std::string& page, std::string_view title) {
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page += policy;
    page += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_text(page, title, Marks::Plain);
    page += "</title>\n<style>";
    page += style;
    page += "</style></head>\n<body>\n";
}

void append_page_end(std::string& page) { page += "</body></html>\n"; }

void append_process_step(std::string& page, const ProcessStep& step, std::string_view label,
                         ProcessStep::Clock::time_point since, std::string_view folder, std::size_t room) {
    // Everything the step appends from here on counts against `room`, tags and head included. The
    // head is written whole whatever the room; only the blocks below it are cut.
    const std::size_t start = page.size();
    // What the step's next text may still take of `room`.
    const auto left = [&] {
        const std::size_t used = page.size() - start;
        // The head or the tags may already have used more than `room`, and the plain difference
        // would then wrap to a huge limit. With a room of 1000, 300 bytes used leave 700, and 1200
        // used leave 0.
        return used < room ? room - used : 0;
    };
    page += "<li class=\"step\"><div class=\"head\"><b>";
    append_text(page, label);
    page += "</b> <code class=\"command\">";
    append_text(page, step.command);
    page += "</code>";
    if (step.background) {
        page += " <span class=\"note\">in the background</span>";
    }
    page += "<br><span class=\"ending";
    if (step.exit_code != 0) {
        page += " bad";
    }
    page += "\">";
    append_text(page, ending_text(step));
    page += "</span><span class=\"time\">started at +";
    page += duration_text(step.started - since);
    page += ", took ";
    page += duration_text(step.ended - step.started);
    page += "</span>";
    if (!folder.empty()) {
        page += " <a href=\"";
        // Plain marks, because a span cannot stand inside the attribute; the link's visible text
        // below takes the default, with spans.
        append_text(page, folder, Marks::Plain);
        page += "\">";
        append_text(page, folder);
        page += "</a>";
    }
    page += "</div><dl>";
    if (!step.environment.empty()) {
        // The changes are joined into one text, a line each, so that they share one block, one cut
        // and one note.
        std::string lines;
        for (const auto& change : step.environment) {
            lines += change;
            lines += '\n';
        }
        page += "<dt>environment</dt><dd>";
        append_preformatted(page, lines, "environment", left());
        page += "</dd>";
    }
    // A background step gets no stdin block at all, not an empty one.
    if (!step.background) {
        append_stream(page, "stdin", step.input, left());
    }
    // left() is asked anew for each stream, so stdout is served first and stderr gets what
    // remains. With no room left a block is still written, and for a text that is not empty its
    // note says that the first 0 bytes are shown.
    append_stream(page, "stdout", step.output, left());
    append_stream(page, "stderr", step.errors, left());
    page += "</dl></li>\n";
}

}  // namespace runner::html
