#pragma once
// Walking a directory tree that another program may change meanwhile, on
// Windows. Every entry is opened by its name relative to its directory's
// handle, never by a path: a name is taken as it is ("nul", "trail.", "trail "
// are plain names), no path grows too long, and a directory swapped for a
// junction after it was opened is not followed through. A junction, a
// directory symbolic link or any other reparse point is a leaf, never entered.
// Private to the Windows platform files.

#include <cstddef>
#include <string>
#include <string_view>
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

// The \\?\ form of `path`, made absolute against the current directory and
// normalised ("." and ".." resolved, '/' read as '\'), in which the system
// takes each name below it as it is, at any length. A path in that form
// already stays as it is, and a device's name (nul, con) becomes the device's
// path (\\.\nul), which open_entry refuses. Empty when the system cannot make
// it absolute.
std::wstring extended_path(const std::wstring& path);

// Whether a failed open or listing means that the entry is not there. Only
// for names opened relative to a held directory or through extended_path:
// there "path not found" cannot stand for "too long".
bool is_gone(DWORD error);

// The sharing of a directory held for a walk: reading and writing, not
// deletion, so that no other process can rename or remove it meanwhile.
inline constexpr ULONG held_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
inline constexpr ULONG full_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` in the directory that `parent` holds, or with a null `parent`
// the path `name` (which extended_path makes), with `access` and `sharing`,
// never following a reparse point. `disposition` and `options` are those of
// NtCreateFile (FILE_OPEN, FILE_CREATE; FILE_DIRECTORY_FILE, ...). An empty
// handle, with GetLastError() set, when it cannot be opened.
Handle open_entry(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG sharing,
                  ULONG disposition = FILE_OPEN, ULONG options = 0);

// Opens the directory `name` in `parent` (or at the path `name`) for a walk,
// holding it with held_sharing. An empty handle, with GetLastError() set, when
// it cannot be opened or is not a plain directory (ERROR_CANT_ACCESS_FILE).
Handle hold_directory(HANDLE parent, std::wstring_view name);

// Moves what `entry` holds (opened with DELETE) to `name` in the directory
// that `directory` holds, not over an existing entry. Gives 0 or the error.
DWORD move_entry(HANDLE entry, HANDLE directory, std::wstring_view name);

// The attributes of what `handle` holds; INVALID_FILE_ATTRIBUTES, with
// GetLastError() set, when they cannot be read.
DWORD attributes_of(HANDLE handle);

// The entries of the directory `directory` holds but "." and "..", as they are
// listed: a reparse point shows as one, whatever it points to. The handle
// needs FILE_LIST_DIRECTORY. Gives 0 or the error.
DWORD list_directory(HANDLE directory, std::vector<DirectoryEntry>& entries);

}  // namespace platform
