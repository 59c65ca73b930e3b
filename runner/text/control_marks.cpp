/*
 * Replaces characters that are invisible or alter their surroundings with printable escapes.
 * `with_marks` first makes sure the text is valid UTF-8, then `append_marked_valid` walks it,
 * asking `is_marked` about each character and copying it or handing it to `append_mark`.
 */
#include "runner/text/control_marks.hpp"

#include "platform/utf8.hpp"

namespace runner {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

// Valid UTF-8 only.
void append_marked_valid(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            // `is_marked` counts the carriage return as marked, so the exception has to be made
            // here; code calling `is_marked` directly does not get it.
            if (byte != '\r' && is_marked(byte)) {
                append_mark(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        const auto [code, length] = platform::character_at(text, at);
        if (is_marked(code)) {
            append_mark(out, code);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
}

}  // namespace

// The last test ignores the plane and so matches the final two code points of each: U+FFFE,
// U+FFFF, U+1FFFE and so on.
bool is_marked(std::uint32_t code) noexcept {
    return (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code <= 0x9F) || code == 0x061C ||
           code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

void append_mark(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += "\\x";
        out += hex_digits[(code >> 4) & 0xF];
        out += hex_digits[code & 0xF];
        return;
    }
    out += "\\u{";
    bool digits = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (code >> shift) & 0xF;
        // Skips leading zeros but keeps inner ones: 0x202E passes over two zeros, then writes 2,
        // 0, 2, E.
        if (digit != 0 || digits || shift == 0) {
            out += hex_digits[digit];
            digits = true;
        }
    }
    out += '}';
}

std::string with_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (platform::is_valid_utf8(text)) {
        append_marked_valid(out, text);
    } else {
        // The repaired text lives until the end of this statement, long enough for the call that
        // reads it.
        append_marked_valid(out, platform::lossy_utf8(text));
    }
    return out;
}

}  // namespace runner
