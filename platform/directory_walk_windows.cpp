#include "directory_walk_windows.hpp"

#include <string_view>

namespace platform {

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

Handle hold_directory(const std::wstring& path) {
    Handle directory(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!directory.is_open()) {
        return directory;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(directory.get(), &information)) {
        return Handle();
    }
    if (is_reparse_point(information.dwFileAttributes) || !is_directory(information.dwFileAttributes)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return Handle();
    }
    return directory;
}

DWORD list_directory(const std::wstring& path, std::vector<DirectoryEntry>& entries) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    DWORD error = 0;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({std::wstring(name), found.dwFileAttributes});
        }
    } while (FindNextFileW(search, &found));
    if (const DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES) {
        error = last;
    }
    FindClose(search);
    return error;
}

}  // namespace platform
