#pragma once
/// Bounded excerpts of long texts for the reports that CI shows, which have
/// size limits of their own: cut only between UTF-8 characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

/// The longest start of `text` of at most `limit` bytes that does not end
/// inside a UTF-8 character.
std::string_view utf8_head(std::string_view text, std::size_t limit) noexcept;

/// The longest end of `text` of at most `limit` bytes that does not start
/// inside a UTF-8 character.
std::string_view utf8_tail(std::string_view text, std::size_t limit) noexcept;

/// `text` itself when it has at most `limit` bytes; else its start and its
/// end around a line that says how many bytes were left out, all of it within
/// `limit` bytes (the line alone for a limit too small for it).
std::string bounded_text(std::string_view text, std::size_t limit);

}  // namespace runner
