#include "remove_tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include "directory_walk_windows.hpp"

namespace platform {
namespace {

std::error_code os_error(DWORD number) { return {static_cast<int>(number), std::system_category()}; }

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// FileDispositionInfoEx and its flags, as the Windows 10 SDK defines them; the
// mingw-w64 headers declare them only for a _WIN32_WINNT of Windows 10, which we
// do not set, as the program runs on older systems too.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
    DWORD flags;
};
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_read_only = 0x10;

// Marks one name for deletion with POSIX semantics, read-only or not: the name
// goes at once, even while another process holds the file open sharing
// deletion, so that its directory can go right after (with the old semantics a
// "delete pending" entry stays listed, and its directory is "not empty", until
// the last handle closes). Windows 10 1809 and later; older systems, and wine,
// refuse it. Opened without following a reparse point: a link goes as the link.
DWORD delete_posix(const std::wstring& path, DWORD attributes) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (is_directory(attributes) ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    const Handle handle(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.is_open()) {
        return GetLastError();
    }
    DispositionEx disposition{disposition_delete | disposition_posix_semantics | disposition_ignore_read_only};
    if (SetFileInformationByHandle(handle.get(), file_disposition_info_ex, &disposition, sizeof disposition) == 0) {
        return GetLastError();
    }
    return 0;
}

// Removes one name: a directory (or a junction, or a directory link, which
// goes as the link) with POSIX semantics where the system offers them, else
// with RemoveDirectory, anything else with DeleteFile; a read-only entry loses
// that attribute first there, as both refuse it.
// `posix_offered` turns false once the system refuses those semantics, so that
// the rest of the tree does not ask again.
std::error_code remove_leaf(const std::wstring& path, DWORD attributes, bool& posix_offered) {
    if (posix_offered) {
        const DWORD posix = delete_posix(path, attributes);
        if (posix == 0 || gone(posix)) {
            return {};
        }
        posix_offered = posix != ERROR_INVALID_PARAMETER && posix != ERROR_INVALID_FUNCTION &&
                        posix != ERROR_NOT_SUPPORTED && posix != ERROR_CALL_NOT_IMPLEMENTED;
    }
    const auto remove = [&] {
        return is_directory(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    };
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        const DWORD error = GetLastError();
        return gone(error) ? std::error_code{} : os_error(error);
    }
    if (remove()) {
        return {};
    }
    const DWORD error = GetLastError();
    // A link to a directory is removed as a directory; should the system see
    // a file there after all, as one.
    if (is_directory(attributes) && is_reparse_point(attributes) && DeleteFileW(path.c_str())) {
        return {};
    }
    return gone(error) ? std::error_code{} : os_error(error);
}

// One removal. A directory deeper than a walk goes is moved up to the root
// and removed from there, so that no tree is too deep to remove.
class Removal {
public:
    explicit Removal(std::wstring root) : root_(std::move(root)) {}

    std::error_code entry(const std::wstring& path, DWORD attributes, std::size_t depth);
    // Removes what was moved up to the root; gives the first error.
    std::error_code moved_up();

private:
    std::wstring root_;
    bool posix_offered_ = true;
    std::vector<std::wstring> moved_;
    std::size_t moves_ = 0;
};

std::error_code Removal::entry(const std::wstring& path, DWORD attributes, std::size_t depth) {
    if (!is_directory(attributes) || is_reparse_point(attributes)) {
        return remove_leaf(path, attributes, posix_offered_);
    }
    if (depth >= deepest_walk) {
        const std::wstring up = root_ + L"\\.removed-" + std::to_wstring(++moves_);
        if (MoveFileExW(path.c_str(), up.c_str(), 0)) {
            moved_.push_back(up);
            return {};
        }
        const DWORD error = GetLastError();
        return gone(error) ? std::error_code{} : os_error(error);
    }
    std::error_code first_error;
    {
        // Held while its entries go, so that it cannot become a junction meanwhile.
        const Handle held = hold_directory(path);
        if (!held.is_open()) {
            const DWORD error = GetLastError();
            if (gone(error)) {
                return {};
            }
            if (error != ERROR_CANT_ACCESS_FILE) {
                first_error = os_error(error);
            }
        } else {
            // Listed whole first: removing while listing would leave the
            // listing to make sense of a directory that changes under it.
            std::vector<DirectoryEntry> entries;
            if (const DWORD error = list_directory(path, entries); error != 0 && !gone(error)) {
                first_error = os_error(error);
            }
            for (const DirectoryEntry& listed : entries) {
                const std::error_code error = entry(path + L"\\" + listed.name, listed.attributes, depth + 1);
                if (error && !first_error) {
                    first_error = error;
                }
            }
        }
    }
    if (depth == 0) {
        if (const std::error_code error = moved_up(); error && !first_error) {
            first_error = error;
        }
    }
    // What it is now, should it have changed since it was listed.
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return gone(error) ? std::error_code{} : os_error(error);
    }
    const std::error_code error = remove_leaf(path, now, posix_offered_);
    return first_error && error ? first_error : error;
}

std::error_code Removal::moved_up() {
    std::error_code first_error;
    while (!moved_.empty()) {
        const std::wstring path = std::move(moved_.back());
        moved_.pop_back();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        if (const std::error_code error = entry(path, attributes, 1); error && !first_error) {
            first_error = error;
        }
    }
    return first_error;
}

}  // namespace

const std::chrono::milliseconds removal_patience{2'000};

bool removal_may_pass_later(const std::error_code& error) noexcept {
    if (error.category() != std::system_category()) {
        return false;
    }
    switch (static_cast<DWORD>(error.value())) {
    case ERROR_SHARING_VIOLATION:  // open elsewhere without sharing deletion
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:      // also what a "delete pending" entry answers
    case ERROR_DELETE_PENDING:
    case ERROR_DIR_NOT_EMPTY:      // entries still "delete pending"
        return true;
    default:
        return false;
    }
}

std::error_code remove_tree(const std::filesystem::path& root) noexcept {
    try {
        std::wstring path = root.wstring();
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
            path.pop_back();
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return gone(error) ? std::error_code{} : os_error(error);
        }
        return Removal(path).entry(path, attributes, 0);
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
