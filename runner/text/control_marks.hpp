#pragma once
/// How the reports show a character that would be invisible or would change
/// what the text around it shows: the C0 controls but tab and line feed, DEL,
/// the C1 controls, the bidirectional controls and the noncharacters. Each
/// becomes a visible escape, "\x1B" or "\u{202E}", the same in every report.

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

/// Whether the character `code` is shown as its mark.
bool is_marked(std::uint32_t code) noexcept;

/// Appends the mark of `code`: "\x1B" below U+0080, "\u{202E}" above.
void append_mark(std::string& out, std::uint32_t code);

/// `text` decoded as UTF-8 (an invalid sequence as U+FFFD) with every marked
/// character as its mark but the carriage return, which the texts this serves
/// (Markdown, workflow commands) show as a line end or escape themselves.
std::string with_marks(std::string_view text);

}  // namespace runner
