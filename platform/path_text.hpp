#pragma once
/// Paths as text and as std::filesystem::path.
///
/// The suite holds paths as UTF-8 text on every system. A
/// std::filesystem::path holds the system's own form, UTF-16 on Windows, where
/// its std::string constructor and string() read and write narrow text in the
/// C library's code page, not in UTF-8: "tömp" would name another directory.
/// Every text path becomes a path here, and every path text, never through
/// those.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// The path that UTF-8 `text` names. POSIX systems: the bytes unchanged,
/// whatever they are. Windows: the text as UTF-16; text that is not valid
/// UTF-8 names no path there and throws IoError of kind InvalidData, which
/// shows the text with U+FFFD in place of each invalid sequence.
std::filesystem::path path_from_utf8(std::string_view text);

/// The UTF-8 text of `path`. POSIX systems: the bytes unchanged. Windows: the
/// UTF-16 as UTF-8; a name with an unpaired surrogate, which Windows allows
/// and no UTF-8 text can hold, throws IoError of kind InvalidData.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace platform
