#pragma once
/// The pieces of the HTML pages the runner and its test programs write (the
/// run's page, a kept home's replay page): text escaped so that nothing a
/// program printed can act, the page's frame with its fixed style and a
/// Content-Security-Policy that allows no script and no fetch, and the block
/// that shows one program a test ran. A page made of these needs nothing beside
/// it: it reads the same from disk, from a zip or from a CI artifact.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "runner/running/process_steps.hpp"

namespace runner::html {

/// How a character that would be invisible or would change what text around
/// it shows is written: the C0 controls but tab and line feed, DEL, the C1
/// controls, the bidirectional controls and the noncharacters.
enum class Marks {
    /// `<span class="c">\x1B</span>`, `<span class="c">\u{202E}</span>`: for
    /// element content; the span tells the mark from the same text printed.
    Elements,
    /// `\x1B`, `\u{202E}` alone: for attribute values and the title, where an
    /// element cannot stand.
    Plain,
};

/// Appends `text` as HTML character data, also valid inside a double- or
/// single-quoted attribute value: `&`, `<`, `>`, `"` and `'` as references,
/// every invalid UTF-8 sequence as U+FFFD, the characters of Marks as marks.
/// Every other character stands for itself, so a decoder that reads the
/// references and marks back gets the text again.
void append_text(std::string& page, std::string_view text, Marks marks = Marks::Elements);

/// The bound on what one shown text writes, escapes included: a longer one
/// shows its first part and a note of how much was left out.
inline constexpr std::size_t text_bound = std::size_t{1} << 20;

/// Appends `text` in a `<pre>` of class `css_class` (a fixed word): at most
/// `limit` and at most text_bound bytes of escaped text, never a part of a
/// character or of an escape, and a note after it when that is not all of
/// it. The `<pre>` and the note add at most 160 bytes.
void append_preformatted(std::string& page, std::string_view text, std::string_view css_class,
                         std::size_t limit = text_bound);

/// Appends the page's start: the document type, the policy, `title` (plain
/// marks), the fixed style, and the body opened.
void append_page_start(std::string& page, std::string_view title);
/// Closes the body and the document.
void append_page_end(std::string& page);

/// Appends one program a test ran as a list item of class "step": its number
/// (`label`), its command, how it ended ("exit code " and the ending where
/// there is an exit code, the ending alone where there is none), when it started after `since` and how
/// long it took, then the environment changes, standard input and both output
/// streams, each text in a `<pre>` of class "environment", "stdin", "stdout"
/// or "stderr" holding exactly the step's text, escaped. `folder`, when not
/// empty, is a relative link to where the step's files are. The texts
/// together write at most `room` bytes: each is cut where its room ends.
void append_process_step(std::string& page, const ProcessStep& step, std::string_view label,
                         ProcessStep::Clock::time_point since, std::string_view folder = {},
                         std::size_t room = std::string::npos);

}  // namespace runner::html
