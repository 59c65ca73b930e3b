#include "directory_walk_windows.hpp"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::wstring extended_path(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\")) {
        return path;
    }
    // GetFullPathNameW gives the length with its terminator when the room is
    // too small, without it once the path fits.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // A device (C:\x\nul is \\.\nul) stays one: an output may go to it.
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
        return full;
    }
    // Without a trailing separator, which the system refuses after a
    // directory's name in this form; "C:\" keeps its own.
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

Handle open_entry(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                  ULONG options) {
    // A path goes to the system in its NT form: \\?\C:\x is \??\C:\x.
    std::wstring nt_name;
    if (parent == nullptr) {
        if (!name.starts_with(L"\\\\?\\")) {
            SetLastError(ERROR_INVALID_NAME);
            return Handle();
        }
        nt_name = L"\\??\\";
        nt_name += name.substr(4);
        name = nt_name;
    }
    // An empty name opens again what `parent` holds.
    if ((parent == nullptr && name.empty()) || name.size() * sizeof(wchar_t) > USHRT_MAX - sizeof(wchar_t)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return Handle();
    }
    UNICODE_STRING object_name;
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    object_name.Buffer = const_cast<wchar_t*>(name.data());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, 0, parent, nullptr);
    IO_STATUS_BLOCK status_block{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status_block, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, sharing, disposition,
                                         options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                             FILE_OPEN_FOR_BACKUP_INTENT,
                                         nullptr, 0);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return Handle();
    }
    return Handle(handle);
}

// Through the system call itself: SetFileInformationByHandle would read the
// new name as a path of its own, not one relative to `directory`, under wine.
DWORD move_entry(HANDLE entry, HANDLE directory, std::wstring_view name) {
    // FILE_RENAME_INFORMATION ends in a name of FileNameLength bytes.
    const std::size_t size = offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(wchar_t);
    const auto buffer = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = directory;
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    name.copy(rename->FileName, name.size());
    IO_STATUS_BLOCK status_block{};
    const NTSTATUS status = NtSetInformationFile(entry, &status_block, rename, static_cast<ULONG>(size),
                                                 FileRenameInformation);
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

DWORD attributes_of(HANDLE handle) {
    FILE_BASIC_INFO information{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &information, sizeof information) == 0) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return information.FileAttributes;
}

Handle hold_directory(HANDLE parent, std::wstring_view name) {
    Handle directory = open_entry(parent, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                  held_sharing, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!directory.is_open()) {
        // The name is something else than a directory now.
        if (GetLastError() == ERROR_DIRECTORY) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
        }
        return directory;
    }
    const DWORD attributes = attributes_of(directory.get());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Handle();
    }
    if (is_reparse_point(attributes) || !is_directory(attributes)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return Handle();
    }
    return directory;
}

DWORD list_directory(HANDLE directory, std::vector<DirectoryEntry>& entries) {
    // Room for a few hundred entries a call; one entry is at most some 600 bytes.
    constexpr DWORD buffer_size = 64 * 1024;
    const auto buffer = std::make_unique<FILE_ID_BOTH_DIR_INFO[]>(buffer_size / sizeof(FILE_ID_BOTH_DIR_INFO));
    // The first call starts the listing over, should the handle have listed before.
    FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (GetFileInformationByHandleEx(directory, query, buffer.get(), buffer_size) == 0) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? 0 : error;
        }
        query = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
        for (;;) {
            const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({std::wstring(name), found->FileAttributes});
            }
            if (found->NextEntryOffset == 0) {
                break;
            }
            bytes += found->NextEntryOffset;
        }
    }
}

}  // namespace platform
