/*
 * Converts paths between UTF-8 text and the UTF-16 of Windows, refusing with InvalidData what has
 * no exact counterpart instead of altering it.
 */
#include "path_text.hpp"

#include "io_error.hpp"
#include "utf8.hpp"
#include "windows.hpp"

namespace platform {

// Not lossy: a replacement character could name another file that exists.
std::filesystem::path path_from_utf8(std::string_view text) {
    // Checked before to_wide; the lossy text only goes into the message, never into a path.
    if (!is_valid_utf8(text)) {
        throw IoError::with_message(ErrorKind::InvalidData,
                                    "a path that is not valid UTF-8: " + platform::quoted(lossy_utf8(text)));
    }
    return std::filesystem::path(to_wide(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    std::optional<std::string> text = from_wide(path.native());
    if (!text) {
        throw IoError::with_message(ErrorKind::InvalidData, "a path with an unpaired surrogate, which UTF-8 cannot hold");
    }
    return std::move(*text);
}

}  // namespace platform
