#include "runner/text/text_excerpt.hpp"

namespace runner {

namespace {

bool continues_character(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A UTF-8 character has at most three bytes after its first; invalid text
// may have more continuation bytes in a row, which are cut anywhere.
constexpr std::size_t longest_continuation = 3;

}  // namespace

std::string_view utf8_head(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    for (std::size_t step = 0; step < longest_continuation && end > 0 && continues_character(text[end]); ++step) {
        --end;
    }
    if (continues_character(text[end])) {
        end = limit;
    }
    return text.substr(0, end);
}

std::string_view utf8_tail(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text;
    }
    const std::size_t first = text.size() - limit;
    std::size_t start = first;
    for (std::size_t step = 0; step < longest_continuation && start < text.size() && continues_character(text[start]);
         ++step) {
        ++start;
    }
    if (start < text.size() && continues_character(text[start])) {
        start = first;
    }
    return text.substr(start);
}

std::string bounded_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    // The count is of the bytes between head and tail, which are not known
    // before the line's length is: the longest count the text can need.
    const std::string longest_line = "\n… " + std::to_string(text.size()) + " bytes left out …\n";
    if (limit <= longest_line.size()) {
        return std::string(utf8_head(longest_line, limit));
    }
    const std::size_t room = limit - longest_line.size();
    const std::string_view head = utf8_head(text, room - room / 2);
    const std::string_view tail = utf8_tail(text, room / 2);
    std::string excerpt(head);
    excerpt += "\n… " + std::to_string(text.size() - head.size() - tail.size()) + " bytes left out …\n";
    excerpt += tail;
    return excerpt;
}

}  // namespace runner
