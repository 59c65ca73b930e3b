#include "platform/absolute_path.hpp"

namespace platform {

namespace {
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// Checked by hand: std::filesystem of the mingw-w64 runtime does not count
// UNC paths as absolute.
bool is_absolute_path(std::string_view path) noexcept {
    if (path.size() < 3) {
        return false;
    }
    const bool drive = is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
    const bool unc = is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
    return drive || unc;
}

}  // namespace platform
