#pragma once
/// UTF-8 checks and the lossy decoding that turns captured bytes into text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes) noexcept;

/// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one
/// replacement per maximal invalid subpart). Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

/// A character of valid UTF-8 text: its code point and its length in bytes.
struct Utf8Character {
    std::uint32_t code;
    std::size_t length;
};

/// The character that starts at `at` in `valid` (valid UTF-8, `at` at a
/// character's first byte).
Utf8Character character_at(std::string_view valid, std::size_t at) noexcept;

/// lossy_utf8 for bytes that come in pieces: the pieces' texts joined are the
/// text of the bytes joined, however they are cut.
class Utf8Decoder {
public:
    /// The text of `bytes`, which follow those given before. A sequence the
    /// piece ends in the middle of waits for the next piece.
    std::string decode(std::string_view bytes);
    /// The text of what still waits, at the end of the bytes.
    std::string finish();

private:
    std::string waiting_;  // at most 3 bytes
};

}  // namespace platform
