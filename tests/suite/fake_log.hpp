#pragma once
// How the scripted fake tool writes bytes into its log, shared by the fake and
// the tests that compare against the log.

#include <string>
#include <string_view>

namespace fake_log {

/// One line per run whatever the bytes: line feed, tab and backslash as \n, \t
/// and \\, other control and non-ASCII bytes as \xHH.
inline std::string escape(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            text += "\\x";
            text += digits[byte / 16];
            text += digits[byte % 16];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace fake_log
