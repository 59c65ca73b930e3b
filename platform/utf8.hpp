#pragma once
/// UTF-8 checks and the lossy decoding that turns captured bytes into text.

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes) noexcept;

/// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one
/// replacement per maximal invalid subpart). Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace platform
