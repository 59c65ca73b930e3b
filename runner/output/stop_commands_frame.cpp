#include "runner/output/stop_commands_frame.hpp"

#include <random>

namespace runner {

namespace {

bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }

// The length of the blank at the start of `text`, as the Actions runner trims
// a line before it looks for a command: ASCII controls and spaces, and the
// UTF-8 forms of the Unicode spaces and the byte order mark.
std::size_t blank_length(std::string_view text) noexcept {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte <= 0x20 && !is_line_end(text.front())) {
        return 1;
    }
    static constexpr std::string_view spaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80", "\xEF\xBB\xBF"};
    if (byte < 0xC2) {
        return 0;
    }
    for (const auto space : spaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// The runner's two command forms: "::name …::" and the older "##[name]…".
bool starts_command(std::string_view text) noexcept {
    return text.starts_with("::") || text.starts_with("##[") || text == ":" || text == "#" || text == "##";
}

}  // namespace

StopCommandsFrame::StopCommandsFrame(std::string token)
    : opening_("::stop-commands::" + token + "\n"), closing_("::" + token + "::\n") {}

std::size_t StopCommandsFrame::first_command_line(std::string_view bytes) const noexcept {
    // A line that starts in `bytes` is found at its start; the line that
    // `bytes` goes on with only while it is blank so far, and then the frame
    // opens where its blanks end: the runner trims them before the opening
    // line too.
    std::size_t line = line_blank_ ? 0 : std::string_view::npos;
    if (line == std::string_view::npos) {
        const auto end = bytes.find_first_of("\n\r");
        if (end == std::string_view::npos) {
            return std::string_view::npos;
        }
        line = end + 1;
    }
    while (line < bytes.size()) {
        std::size_t at = line;
        while (at < bytes.size() && !is_line_end(bytes[at])) {
            const std::size_t blank = blank_length(bytes.substr(at));
            if (blank == 0) {
                break;
            }
            at += blank;
        }
        // A command may also be cut between this write and the next: ":" or
        // "##" at the end opens the frame, to be safe.
        if (starts_command(bytes.substr(at, 3))) {
            return line;
        }
        const auto end = bytes.find_first_of("\n\r", at);
        if (end == std::string_view::npos) {
            return std::string_view::npos;
        }
        line = end + 1;
    }
    return std::string_view::npos;
}

void StopCommandsFrame::note_written(std::string_view bytes) noexcept {
    const auto end = bytes.find_last_of("\n\r");
    std::string_view last_line = bytes;
    if (end != std::string_view::npos) {
        last_line = bytes.substr(end + 1);
        line_blank_ = true;
    }
    for (std::size_t at = 0; at < last_line.size() && line_blank_;) {
        const std::size_t blank = blank_length(last_line.substr(at));
        line_blank_ = blank != 0;
        at += blank;
    }
    at_line_start_ = is_line_end(bytes.back());
}

std::string StopCommandsFrame::finish() {
    if (!open_) {
        return {};
    }
    open_ = false;
    return (at_line_start_ ? "" : "\n") + closing_;
}

std::string StopCommandsFrame::random_token() {
    std::random_device random;
    constexpr std::string_view hex = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = random();
        for (int digit = 0; digit < 8; ++digit, bits >>= 4) {
            token += hex[bits & 0xF];
        }
    }
    return token;
}

}  // namespace runner
