#pragma once
// Walking a directory tree that another program may change meanwhile, on
// Windows: a junction, a directory symbolic link or any other reparse point is
// a leaf, never entered, and a directory being walked is held open so that it
// cannot be swapped for one. Private to the Windows tree files.

#include <cstddef>
#include <string>
#include <vector>

#include "windows.hpp"

namespace platform {

// How deep a walk goes before it gives up.
inline constexpr std::size_t deepest_walk = 256;

struct DirectoryEntry {
    std::wstring name;
    DWORD attributes;
};

bool is_reparse_point(DWORD attributes);
bool is_directory(DWORD attributes);

// Opens the directory at `path` for a walk, without following a reparse point
// and sharing it for reading and writing but not for deletion, so that it
// cannot be renamed or removed while the handle is open. An empty handle, with
// GetLastError() set, when it cannot be opened or is a reparse point
// (ERROR_CANT_ACCESS_FILE then).
Handle hold_directory(const std::wstring& path);

// The entries of the directory at `path` but "." and "..", as they are listed:
// a reparse point shows as one, whatever it points to. Gives 0 or the error.
DWORD list_directory(const std::wstring& path, std::vector<DirectoryEntry>& entries);

}  // namespace platform
