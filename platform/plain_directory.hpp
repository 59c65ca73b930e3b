#pragma once
/// Whether a path names a directory itself, not a link to one.

#include <string>

namespace platform {

/// True when the UTF-8 `path` is a directory and its last name is no
/// symbolic link, junction or other reparse point (the folders above it may
/// be links). False when it is anything else or cannot be looked at.
bool is_plain_directory(const std::string& path) noexcept;

}  // namespace platform
