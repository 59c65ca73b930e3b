/*
 * Makes text inert in Markdown in two ways: as a code block whose fence is sized from the text's
 * longest run of backticks, or as inline text escaped byte by byte.
 */
#include "runner/ci/markdown_text.hpp"

#include <algorithm>
#include <cstring>

namespace runner {

namespace {

std::size_t longest_backtick_run(std::string_view text) noexcept {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// strchr also finds the terminator, so a zero byte has to be ruled out first.
bool is_ascii_punctuation(char c) noexcept { return c != '\0' && std::strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", c); }

}  // namespace

// Only backticks can close a fence of backticks; tildes and indented
// backticks of fewer than the fence's count are text inside it.
std::string fenced_block(std::string_view text, std::string_view info) {
    // A text with four backticks in a row gets a fence of five; one with none gets three.
    const std::string fence(std::max<std::size_t>(3, longest_backtick_run(text) + 1), '`');
    std::string block;
    block.reserve(text.size() + 2 * fence.size() + info.size() + 3);
    block += fence;
    block += info;
    block += '\n';
    block += text;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        block += '\n';
    }
    block += fence;
    block += '\n';
    return block;
}

std::string markdown_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            escaped += ' ';
        } else {
            if (is_ascii_punctuation(c)) {
                escaped += '\\';
            }
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace runner
