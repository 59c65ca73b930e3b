#include "suite/tool_stream.hpp"

#include <algorithm>
#include <vector>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

namespace suite {

namespace {

using TextPiece = std::function<bool(std::string_view)>;

std::optional<std::string> decoded_if_invalid(const std::string& bytes) {
    if (platform::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return platform::lossy_utf8(bytes);
}

bool continues_a_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The excerpt of a text of `total` bytes longer than `limit`, from its first
// bytes (at least limit/2 + 1 of them) and its last limit - limit/2 bytes.
std::string joined_parts(std::string_view first, std::string_view last, std::uint64_t total, std::uint64_t limit) {
    std::size_t head = static_cast<std::size_t>(limit / 2);
    // Cut before a character, never inside one.
    while (head > 0 && continues_a_character(first[head])) {
        --head;
    }
    std::size_t skipped = 0;
    while (skipped < last.size() && continues_a_character(last[skipped])) {
        ++skipped;
    }
    const std::uint64_t left_out = total - head - (last.size() - skipped);
    std::string text(first.substr(0, head));
    if (head > 0 && text.back() != '\n') {
        text += '\n';
    }
    text += "[... " + std::to_string(left_out) + " bytes left out ...]\n";
    text.append(last.substr(skipped));
    return text;
}

// The excerpt of a text too long or too far away to hold whole, which
// `read_text` hands over in pieces.
std::string excerpt_of_text(const std::function<void(const TextPiece&)>& read_text, std::uint64_t limit) {
    // Held: the first limit/2 + 1 bytes, and the last limit - limit/2 bytes.
    const std::uint64_t head_kept = limit / 2 + 1;
    const std::uint64_t tail_kept = limit - limit / 2;
    std::string first;
    std::string last;
    std::uint64_t total = 0;
    read_text([&](std::string_view piece) {
        total += piece.size();
        if (first.size() < head_kept) {
            first.append(piece.substr(0, static_cast<std::size_t>(
                                             std::min<std::uint64_t>(piece.size(), head_kept - first.size()))));
        }
        if (piece.size() >= tail_kept) {
            last.assign(piece.substr(piece.size() - static_cast<std::size_t>(tail_kept)));
        } else {
            last.append(piece);
            if (last.size() > tail_kept) {
                last.erase(0, last.size() - static_cast<std::size_t>(tail_kept));
            }
        }
        return true;
    });
    if (total <= limit) {
        // The two parts overlap (they hold limit + 1 bytes between them) and
        // make up the whole text.
        return first + last.substr(first.size() + last.size() - static_cast<std::size_t>(total));
    }
    return joined_parts(first, last, total, limit);
}

}  // namespace

ToolStream::ToolStream(std::string bytes, platform::SpilledOutput file)
    : bytes_(std::move(bytes)), decoded_(decoded_if_invalid(bytes_)), file_(std::move(file)) {}

void ToolStream::read_text(const std::function<bool(std::string_view)>& piece) const {
    if (!file_.exists()) {
        piece(decoded_ ? *decoded_ : bytes_);
        return;
    }
    platform::Utf8Decoder decoder;
    bool more = true;
    file_.read([&](std::string_view bytes) { return more = piece(decoder.decode(bytes)); });
    if (more) {
        piece(decoder.finish());
    }
}

bool ToolStream::contains(std::string_view literal) const {
    if (!file_.exists()) {
        return std::string_view(decoded_ ? *decoded_ : bytes_).find(literal) != std::string_view::npos;
    }
    if (literal.empty()) {
        return true;
    }
    // The text searched so far keeps its last literal.size() - 1 bytes, where
    // a match may begin that ends in the next piece.
    std::string window;
    bool found = false;
    read_text([&](std::string_view piece) {
        window.append(piece);
        found = window.find(literal) != std::string::npos;
        if (window.size() >= literal.size()) {
            window.erase(0, window.size() - (literal.size() - 1));
        }
        return !found;
    });
    return found;
}

std::string ToolStream::excerpt(std::uint64_t limit) const {
    if (!file_.exists()) {
        const std::string& text = decoded_ ? *decoded_ : bytes_;
        if (text.size() <= limit) {
            return text;
        }
        const auto last = static_cast<std::size_t>(limit - limit / 2);
        return joined_parts(text, std::string_view(text).substr(text.size() - last), text.size(), limit);
    }
    return excerpt_of_text([this](const TextPiece& piece) { read_text(piece); }, limit);
}

runner::StreamExcerpt file_excerpt(const platform::Folder& folder, const std::string& name, std::uint64_t limit) {
    runner::StreamExcerpt excerpt;
    excerpt.text = excerpt_of_text(
        [&](const TextPiece& piece) {
            platform::Utf8Decoder decoder;
            bool more = true;
            excerpt.size = folder.read_file(name, [&](std::string_view bytes) {
                return more = piece(decoder.decode(bytes));
            });
            if (more) {
                piece(decoder.finish());
            }
        },
        limit);
    return excerpt;
}

}  // namespace suite
