#pragma once
/// Whether a path names its file whatever the current directory and drive.

#include <string_view>

namespace platform {

/// POSIX systems: the path starts with "/". Windows: a drive letter, a colon
/// and a separator ("C:\zorl.exe", "c:/zorl.exe"), or a UNC path
/// ("\\server\share\zorl.exe", "\\?\C:\zorl.exe"); "\zorl.exe" and
/// "C:zorl.exe" depend on the current drive or its directory.
bool is_absolute_path(std::string_view path) noexcept;

}  // namespace platform
