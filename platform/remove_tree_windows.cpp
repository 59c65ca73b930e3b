#include "remove_tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include "directory_walk_windows.hpp"

namespace platform {
namespace {

std::error_code os_error(DWORD number) { return {static_cast<int>(number), std::system_category()}; }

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

// What an entry is opened with to be removed: a directory is also listed, and
// held with held_sharing while its entries go; anything else is shared fully,
// so that a file another process holds open sharing deletion goes all the same.
constexpr ACCESS_MASK removal_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK directory_removal_access = removal_access | FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// Marks what `entry` holds for deletion: with POSIX semantics where the system
// offers them, read-only or not, so that the name goes at once, even while
// another process holds the file open sharing deletion, and its directory can
// go right after (with the old semantics a "delete pending" entry stays listed,
// and its directory is "not empty", until the last handle closes). Windows 10
// 1809 and later; older systems, and wine, refuse them, and a read-only entry
// loses that attribute first there, as the old semantics refuse it. The entry
// was opened without following a reparse point: a link goes as the link.
// `posix_offered` turns false once the system refuses those semantics, so that
// the rest of the tree does not ask again.
std::error_code delete_entry(HANDLE entry, DWORD attributes, bool& posix_offered) {
    if (posix_offered) {
        DispositionEx disposition{disposition_delete | disposition_posix_semantics | disposition_ignore_read_only};
        if (SetFileInformationByHandle(entry, file_disposition_info_ex, &disposition, sizeof disposition) != 0) {
            return {};
        }
        const DWORD error = GetLastError();
        posix_offered = error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION &&
                        error != ERROR_NOT_SUPPORTED && error != ERROR_CALL_NOT_IMPLEMENTED;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};  // times of 0 stay as they are
        basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) == 0) {
            return os_error(GetLastError());
        }
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) == 0) {
        return os_error(GetLastError());
    }
    return {};
}

// One removal. Every entry is opened relative to its directory's handle and
// removed through its own handle (directory_walk_windows.hpp). A directory
// deeper than a walk goes is moved up to the root and removed from there, so
// that no tree is too deep to remove.
class Removal {
public:
    // `root` holds the root of the removal.
    explicit Removal(HANDLE root) : root_(root) {}

    // Removes `name` in `parent` with everything below it; `listed`, its
    // attributes as its directory listed it.
    std::error_code entry(HANDLE parent, std::wstring_view name, DWORD listed, std::size_t depth);
    // Removes the root with everything below it.
    std::error_code root();

private:
    // Removes what `held` holds, its entries first when it is a directory.
    std::error_code held(HANDLE held, std::size_t depth);
    // Removes the entries of the directory `held` holds; gives the first error.
    std::error_code contents(HANDLE held, std::size_t depth);
    std::error_code move_up(HANDLE directory);
    // Removes what was moved up to the root; gives the first error.
    std::error_code moved_up();

    HANDLE root_;
    bool posix_offered_ = true;
    std::vector<std::wstring> moved_;
    std::size_t moves_ = 0;
};

std::error_code Removal::entry(HANDLE parent, std::wstring_view name, DWORD listed, std::size_t depth) {
    const bool directory = is_directory(listed) && !is_reparse_point(listed);
    const Handle opened = directory ? open_entry(parent, name, directory_removal_access, held_sharing)
                                    : open_entry(parent, name, removal_access, full_sharing);
    if (!opened.is_open()) {
        // Relative to a held directory, "not found" is gone, at any length.
        const DWORD error = GetLastError();
        return is_gone(error) ? std::error_code{} : os_error(error);
    }
    // A link listed as one and opened as a plain directory was followed (wine
    // follows a link of the host's): what it points to is not the home's.
    if (is_reparse_point(listed)) {
        const DWORD attributes = attributes_of(opened.get());
        if (attributes != INVALID_FILE_ATTRIBUTES && is_directory(attributes) && !is_reparse_point(attributes)) {
            return os_error(ERROR_CANT_ACCESS_FILE);
        }
    }
    return held(opened.get(), depth);
}

std::error_code Removal::held(HANDLE held, std::size_t depth) {
    // What it is now, should it have changed since it was listed: a directory
    // that became a link goes as the link.
    const DWORD attributes = attributes_of(held);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return os_error(GetLastError());
    }
    if (!is_directory(attributes) || is_reparse_point(attributes)) {
        return delete_entry(held, attributes, posix_offered_);
    }
    if (depth >= deepest_walk) {
        return move_up(held);
    }
    const std::error_code first_error = contents(held, depth);
    const std::error_code error = delete_entry(held, attributes, posix_offered_);
    return first_error && error ? first_error : error;
}

std::error_code Removal::contents(HANDLE held, std::size_t depth) {
    std::error_code first_error;
    // Listed whole first: removing while listing would leave the listing to
    // make sense of a directory that changes under it.
    std::vector<DirectoryEntry> entries;
    if (const DWORD error = list_directory(held, entries); error != 0) {
        first_error = os_error(error);
    }
    for (const DirectoryEntry& listed : entries) {
        const std::error_code error = entry(held, listed.name, listed.attributes, depth + 1);
        if (error && !first_error) {
            first_error = error;
        }
    }
    return first_error;
}

// The root is held sharing deletion and without the right to delete it, unlike
// the directories below it: a directory moved up into it is renamed there by
// a system call that opens the root sharing reading and writing only. Once
// it is empty, the root is opened again through its own handle to go.
std::error_code Removal::root() {
    const DWORD attributes = attributes_of(root_);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return os_error(GetLastError());
    }
    std::error_code first_error;
    if (is_directory(attributes) && !is_reparse_point(attributes)) {
        first_error = contents(root_, 0);
        if (const std::error_code error = moved_up(); error && !first_error) {
            first_error = error;
        }
    }
    const Handle again = open_entry(root_, L"", removal_access, full_sharing);
    if (!again.is_open()) {
        const DWORD error = GetLastError();
        return first_error ? first_error : is_gone(error) ? std::error_code{} : os_error(error);
    }
    const std::error_code error = delete_entry(again.get(), attributes, posix_offered_);
    return first_error && error ? first_error : error;
}

std::error_code Removal::move_up(HANDLE directory) {
    const std::wstring name = L".removed-" + std::to_wstring(++moves_);
    if (const DWORD error = move_entry(directory, root_, name); error != 0) {
        return os_error(error);
    }
    moved_.push_back(name);
    return {};
}

std::error_code Removal::moved_up() {
    std::error_code first_error;
    while (!moved_.empty()) {
        const std::wstring name = std::move(moved_.back());
        moved_.pop_back();
        const std::error_code error = entry(root_, name, FILE_ATTRIBUTE_DIRECTORY, 1);
        if (error && !first_error) {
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
        const std::wstring path = extended_path(root.native());
        if (path.empty()) {
            return os_error(ERROR_INVALID_NAME);
        }
        // The folders above the root may be links; from the root down nothing
        // is followed. In the \\?\ form "not found" means not there, at any length.
        const Handle held = open_entry(nullptr, path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                       full_sharing);
        if (!held.is_open()) {
            const DWORD error = GetLastError();
            return is_gone(error) ? std::error_code{} : os_error(error);
        }
        return Removal(held.get()).root();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
