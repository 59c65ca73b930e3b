#include "copy_tree.hpp"

#include <memory>

#include "directory_walk_windows.hpp"
#include "io_error.hpp"

namespace platform {
namespace {

std::string utf8(const std::wstring& wide) { return from_wide(wide).value_or("?"); }

struct Copy {
    std::vector<LeftOut> left_out;
    static constexpr DWORD buffer_size = 64 * 1024;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(buffer_size);

    void leave_out(const std::string& path, std::string reason) { left_out.push_back({path, std::move(reason)}); }
    static std::string error_text(DWORD error) { return IoError::os(static_cast<int>(error)).diagnostic(); }

    // The source's side fails: the entry is left out. The copy's side fails:
    // the copy as a whole does.
    void entries(const std::wstring& from, const std::wstring& to, const std::string& prefix, std::size_t depth);
    void file(const std::wstring& from, const std::wstring& to, const std::string& path);
};

void Copy::entries(const std::wstring& from, const std::wstring& to, const std::string& prefix, std::size_t depth) {
    std::vector<DirectoryEntry> listed;
    if (const DWORD error = list_directory(from, listed); error != 0) {
        leave_out(prefix.empty() ? "." : prefix, "cannot be listed: " + error_text(error));
        return;
    }
    for (const DirectoryEntry& entry : listed) {
        const std::wstring source = from + L"\\" + entry.name;
        const std::wstring target = to + L"\\" + entry.name;
        const std::string path = prefix + utf8(entry.name);
        if (is_reparse_point(entry.attributes)) {
            leave_out(path, "a link (a reparse point), not followed");
        } else if (is_directory(entry.attributes)) {
            if (depth >= deepest_walk) {
                leave_out(path, "lies too deep");
                continue;
            }
            // Held, so that it cannot become a junction while it is copied.
            const Handle held = hold_directory(source);
            if (!held.is_open()) {
                const DWORD error = GetLastError();
                if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                    leave_out(path, error == ERROR_CANT_ACCESS_FILE ? "was replaced while it was copied"
                                                                    : "cannot be read: " + error_text(error));
                }
                continue;
            }
            if (!CreateDirectoryW(target.c_str(), nullptr)) {
                throw IoError::os(static_cast<int>(GetLastError()));
            }
            entries(source, target, path + "/", depth + 1);
        } else {
            file(source, target, path);
        }
    }
}

void Copy::file(const std::wstring& from, const std::wstring& to, const std::string& path) {
    const Handle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr));
    if (!source.is_open()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            leave_out(path, "cannot be read: " + error_text(error));
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(source.get(), &information) || is_reparse_point(information.dwFileAttributes) ||
        is_directory(information.dwFileAttributes) || GetFileType(source.get()) != FILE_TYPE_DISK) {
        leave_out(path, "was replaced while it was copied");
        return;
    }
    const Handle target(CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!target.is_open()) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(source.get(), buffer.get(), buffer_size, &count, nullptr)) {
            leave_out(path, "was copied in part: " + error_text(GetLastError()));
            return;
        }
        if (count == 0) {
            return;
        }
        for (DWORD written = 0; written < count;) {
            DWORD now = 0;
            if (!WriteFile(target.get(), buffer.get() + written, count - written, &now, nullptr)) {
                throw IoError::os(static_cast<int>(GetLastError()));
            }
            written += now;
        }
    }
}

}  // namespace

std::vector<LeftOut> copy_tree(const std::string& from, const std::string& to) {
    const std::wstring source = to_wide(from);
    const std::wstring target = to_wide(to);
    // The folders above the root are the caller's and may be links; from the
    // root down nothing is followed, and the root is held while it is copied.
    const Handle held = hold_directory(source);
    if (!held.is_open()) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    if (!CreateDirectoryW(target.c_str(), nullptr)) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    Copy copy;
    copy.entries(source, target, "", 0);
    return std::move(copy.left_out);
}

}  // namespace platform
