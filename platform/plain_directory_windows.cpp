/*
 * Reads a path's attributes, which for a link or junction are its own, not its target's.
 */
#include "plain_directory.hpp"

#include "directory_walk_windows.hpp"
#include "windows.hpp"

namespace platform {

bool is_plain_directory(const std::string& path) noexcept {
    try {
        const DWORD attributes = GetFileAttributesW(extended_path(to_wide(path)).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    } catch (...) {
        // An exception leaving a noexcept function would end the program.
        return false;
    }
}

}  // namespace platform
