#include "utf8.hpp"

#include <cstddef>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence starting at `at`, or 0 when it is not valid;
// then `invalid` receives the length of the maximal invalid subpart (at least 1),
// the bytes that are replaced by one U+FFFD.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& invalid) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Range allowed for the second byte; it excludes overlong forms, surrogates
    // and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        invalid = 1;
        return 0;
    }
    std::size_t taken = 1;
    while (taken < length && at + taken < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at + taken]);
        if (byte < low || byte > high) {
            break;
        }
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    if (taken == length) {
        return length;
    }
    invalid = taken;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        const std::size_t length = sequence_length(bytes, at, invalid);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    std::size_t valid_from = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        const std::size_t length = sequence_length(bytes, at, invalid);
        if (length != 0) {
            at += length;
            continue;
        }
        text.append(bytes.substr(valid_from, at - valid_from));
        text.append(replacement);
        at += invalid;
        valid_from = at;
    }
    text.append(bytes.substr(valid_from));
    return text;
}

std::string Utf8Decoder::decode(std::string_view bytes) {
    std::string joined = std::move(waiting_);
    joined.append(bytes);
    waiting_.clear();
    // A replacement or a character never starts at a continuation byte
    // (10xxxxxx) and every other byte starts one, so the text up to such a byte
    // is the same whatever follows. A sequence can last 4 bytes: only a lead
    // byte among the last 3 may still be waiting for its continuation.
    std::size_t cut = joined.size();
    for (std::size_t back = 1; back <= 3 && back <= joined.size(); ++back) {
        const auto byte = static_cast<unsigned char>(joined[joined.size() - back]);
        if (byte < 0x80) {
            break;
        }
        if (byte >= 0xC0) {
            cut = joined.size() - back;
            break;
        }
    }
    waiting_.assign(joined, cut);
    joined.resize(cut);
    return lossy_utf8(joined);
}

std::string Utf8Decoder::finish() { return lossy_utf8(std::exchange(waiting_, {})); }

Utf8Character character_at(std::string_view valid, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(valid[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3Fu);
    }
    return {code, length};
}

}  // namespace platform
