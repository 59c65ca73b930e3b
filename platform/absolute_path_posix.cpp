/*
 * A leading slash alone decides; an empty path is not absolute.
 */
#include "platform/absolute_path.hpp"

namespace platform {

bool is_absolute_path(std::string_view path) noexcept { return path.starts_with('/'); }

}  // namespace platform
