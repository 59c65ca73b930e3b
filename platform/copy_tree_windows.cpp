/*
 * Copies a directory tree depth first, opening each entry by its name relative to the handle of
 * its parent directory. The public function opens the source root and creates the target root,
 * then one recursive walk creates directories and passes files on to be copied through a shared
 * buffer. Trouble with a source entry is noted in the returned list and the walk goes on, while a
 * failure to create or write on the copy's side throws and ends it.
 */
#include "copy_tree.hpp"

#include <memory>

#include "directory_walk_windows.hpp"
#include "io_error.hpp"

namespace platform {
namespace {

// Used for the reported paths only: a name that does not convert shows as "?" there, while the
// copy itself is made under the wide name.
std::string utf8(const std::wstring& wide) { return from_wide(wide).value_or("?"); }

struct Copy {
    std::vector<LeftOut> left_out;
    static constexpr DWORD buffer_size = 64 * 1024;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(buffer_size);

    void leave_out(const std::string& path, std::string reason) { left_out.push_back({path, std::move(reason)}); }
    static std::string error_text(DWORD error) { return IoError::os(static_cast<int>(error)).diagnostic(); }

    // The source's side fails: the entry is left out. The copy's side fails:
    // the copy as a whole does. Both sides are reached through their
    // directories' handles (directory_walk_windows.hpp).
    void entries(HANDLE from, HANDLE to, const std::string& prefix, std::size_t depth);
    void file(HANDLE from, HANDLE to, const std::wstring& name, const std::string& path);
};

// What the copy's directories are opened with: room for their entries.
constexpr ACCESS_MASK target_directory_access = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                                FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

Handle create_directory(HANDLE parent, std::wstring_view name) {
    // FILE_CREATE fails when the name exists, so the copy is never merged into a directory that
    // was already there.
    Handle created = open_entry(parent, name, target_directory_access, held_sharing, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (!created.is_open()) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    return created;
}

void Copy::entries(HANDLE from, HANDLE to, const std::string& prefix, std::size_t depth) {
    std::vector<DirectoryEntry> listed;
    if (const DWORD error = list_directory(from, listed); error != 0) {
        leave_out(prefix.empty() ? "." : prefix, "cannot be listed: " + error_text(error));
        return;
    }
    for (const DirectoryEntry& entry : listed) {
        const std::string path = prefix + utf8(entry.name);
        // Tested before the directory attribute, because a junction or a directory link carries
        // both and would otherwise be walked into.
        if (is_reparse_point(entry.attributes)) {
            leave_out(path, "a link (a reparse point), not followed");
        } else if (is_directory(entry.attributes)) {
            if (depth >= deepest_walk) {
                leave_out(path, "lies too deep");
                continue;
            }
            // Held, so that it cannot become a junction while it is copied.
            const Handle source = hold_directory(from, entry.name);
            if (!source.is_open()) {
                // Saved at once, since later calls may overwrite the thread's last error.
                const DWORD error = GetLastError();
                if (!is_gone(error)) {
                    leave_out(path, error == ERROR_CANT_ACCESS_FILE ? "was replaced while it was copied"
                                                                    : "cannot be read: " + error_text(error));
                }
                continue;
            }
            // Created only after the source is held, so a directory that cannot be opened leaves
            // no empty one in the copy.
            const Handle target = create_directory(to, entry.name);
            entries(source.get(), target.get(), path + "/", depth + 1);
        } else {
            file(from, to, entry.name, path);
        }
    }
}

void Copy::file(HANDLE from, HANDLE to, const std::wstring& name, const std::string& path) {
    const Handle source = open_entry(from, name, GENERIC_READ, full_sharing, FILE_OPEN, FILE_SEQUENTIAL_ONLY);
    if (!source.is_open()) {
        const DWORD error = GetLastError();
        if (!is_gone(error)) {
            leave_out(path, "cannot be read: " + error_text(error));
        }
        return;
    }
    const DWORD attributes = attributes_of(source.get());
    // The listing's attributes may be out of date by now, so the opened handle itself is asked.
    // The file type check also turns away pipes and character devices, which are not disk files.
    if (attributes == INVALID_FILE_ATTRIBUTES || is_reparse_point(attributes) || is_directory(attributes) ||
        GetFileType(source.get()) != FILE_TYPE_DISK) {
        leave_out(path, "was replaced while it was copied");
        return;
    }
    // Others may read, rename or delete the new file while it is filled, but cannot open it for
    // writing.
    const Handle target = open_entry(to, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                                     FILE_NON_DIRECTORY_FILE);
    if (!target.is_open()) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(source.get(), buffer.get(), buffer_size, &count, nullptr)) {
            // The bytes already written stay in the copy, and the list tells that the file is
            // incomplete.
            leave_out(path, "was copied in part: " + error_text(GetLastError()));
            return;
        }
        // A successful read of zero bytes is the end of the file, so an empty file is created and
        // left empty.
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
    // The folders above the root are the caller's and may be links; from the
    // root down nothing is followed, and the root is held while it is copied.
    const std::wstring source_path = extended_path(to_wide(from));
    const std::wstring target_path = extended_path(to_wide(to));
    // Refused before either side is touched, so nothing is created for a path that came out empty.
    if (source_path.empty() || target_path.empty()) {
        throw IoError::os(ERROR_INVALID_NAME);
    }
    const Handle source = hold_directory(nullptr, source_path);
    if (!source.is_open()) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    // Follows the opening of the source, so a source that cannot be opened leaves no target
    // directory behind.
    const Handle target = create_directory(nullptr, target_path);
    Copy copy;
    copy.entries(source.get(), target.get(), "", 0);
    return std::move(copy.left_out);
}

}  // namespace platform
