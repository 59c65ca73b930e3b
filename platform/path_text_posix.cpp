#include "path_text.hpp"

namespace platform {

// A POSIX path is bytes, and so is the text that names it.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

}  // namespace platform
