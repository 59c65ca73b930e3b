#include "remove_tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include "directory_walk_windows.hpp"

namespace platform {
namespace {

std::error_code os_error(DWORD number) { return {static_cast<int>(number), std::system_category()}; }

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Removes one name: a directory (or a junction, or a directory link, which
// goes as the link) with RemoveDirectory, anything else with DeleteFile. A
// read-only entry loses that attribute first, as DeleteFile refuses it.
std::error_code remove_leaf(const std::wstring& path, DWORD attributes) {
    const auto remove = [&] {
        return is_directory(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    };
    if (remove()) {
        return {};
    }
    DWORD error = GetLastError();
    // A link to a directory is removed as a directory; should the system see
    // a file there after all, as one.
    if (is_directory(attributes) && is_reparse_point(attributes) && DeleteFileW(path.c_str())) {
        return {};
    }
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (remove()) {
            return {};
        }
        error = GetLastError();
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
    std::vector<std::wstring> moved_;
    std::size_t moves_ = 0;
};

std::error_code Removal::entry(const std::wstring& path, DWORD attributes, std::size_t depth) {
    if (!is_directory(attributes) || is_reparse_point(attributes)) {
        return remove_leaf(path, attributes);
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
    const std::error_code error = remove_leaf(path, now);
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
