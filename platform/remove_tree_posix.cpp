#include "remove_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "directory_walk_posix.hpp"

namespace platform {
namespace {

std::error_code os_error(int number) { return {number, std::generic_category()}; }

bool gone(int error) { return error == ENOENT; }

// One removal. Every entry is named relative to a directory that is open
// already, so that a directory swapped for a link meanwhile is never entered:
// the link goes as what it is, a leaf. A directory deeper than a walk goes is
// moved up to the root and removed from there, so that no tree is too deep to
// remove and none costs more than deepest_walk descriptors at once.
class Removal {
public:
    explicit Removal(int root) noexcept : root_(root) {}

    // Removes the entry `name` of `parent`, which is `depth` below the root.
    std::error_code entry(int parent, const std::string& name, std::size_t depth);
    // Removes everything in the open directory.
    std::error_code entries(int directory, std::size_t depth);
    // Removes what was moved up to the root; gives the first error.
    std::error_code moved_up();

private:
    int root_;
    std::vector<std::string> moved_;
    std::size_t moves_ = 0;
};

std::error_code Removal::entry(int parent, const std::string& name, std::size_t depth) {
    struct stat status {};
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return gone(errno) ? std::error_code{} : os_error(errno);
    }
    std::error_code first_error;
    if (S_ISDIR(status.st_mode)) {
        if (depth >= deepest_walk) {
            const std::string up = ".removed-" + std::to_string(++moves_);
            if (renameat(parent, name.c_str(), root_, up.c_str()) == 0) {
                moved_.push_back(up);
                return {};
            }
            return gone(errno) ? std::error_code{} : os_error(errno);
        }
        const OpenDirectory directory = open_directory_at(parent, name.c_str());
        if (directory.fd >= 0) {
            first_error = entries(directory.fd, depth + 1);
        } else if (directory.error != ENOTDIR && directory.error != ELOOP && !gone(directory.error)) {
            // ENOTDIR or ELOOP: swapped for a leaf meanwhile, removed below as one.
            first_error = os_error(directory.error);
        }
        if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || gone(errno)) {
            return {};
        }
        if (errno != ENOTDIR) {
            return first_error ? first_error : os_error(errno);
        }
    }
    if (unlinkat(parent, name.c_str(), 0) == 0 || gone(errno)) {
        return {};
    }
    return first_error ? first_error : os_error(errno);
}

std::error_code Removal::entries(int directory, std::size_t depth) {
    // Listed whole first: removing while reading would leave the reader to
    // make sense of a directory that changes under it.
    std::vector<std::string> names;
    if (const int error = list_directory(directory, names); error != 0) {
        return gone(error) ? std::error_code{} : os_error(error);
    }
    std::error_code first_error;
    for (const std::string& name : names) {
        if (const std::error_code error = entry(directory, name, depth); error && !first_error) {
            first_error = error;
        }
    }
    return first_error;
}

std::error_code Removal::moved_up() {
    std::error_code first_error;
    while (!moved_.empty()) {
        const std::string name = std::move(moved_.back());
        moved_.pop_back();
        if (const std::error_code error = entry(root_, name, 1); error && !first_error) {
            first_error = error;
        }
    }
    return first_error;
}

}  // namespace

const std::chrono::milliseconds removal_patience{40};

// Any error, as a removal has always been tried again: the patience keeps it short.
bool removal_may_pass_later(const std::error_code&) noexcept { return true; }

std::error_code remove_tree_at(int parent, const std::string& name) noexcept {
    try {
        const OpenDirectory directory = open_directory_at(parent, name.c_str());
        if (directory.fd < 0) {
            // A file, a link, or nothing.
            return Removal(-1).entry(parent, name, 0);
        }
        Removal removal(directory.fd);
        std::error_code first_error = removal.entries(directory.fd, 0);
        if (const std::error_code error = removal.moved_up(); error && !first_error) {
            first_error = error;
        }
        if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || gone(errno)) {
            return {};
        }
        return first_error ? first_error : os_error(errno);
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code remove_tree(const std::filesystem::path& root) noexcept {
    try {
        // The root's own folders are the caller's, and may be links (a
        // temporary directory often is): from the root down none is followed.
        std::filesystem::path path = root.lexically_normal();
        if (!path.has_filename()) {
            path = path.parent_path();
        }
        const std::filesystem::path parent_path = path.has_parent_path() ? path.parent_path() : ".";
        const OpenDirectory parent = open_directory_at(AT_FDCWD, parent_path.c_str(), Links::Followed);
        if (parent.fd < 0) {
            return gone(parent.error) ? std::error_code{} : os_error(parent.error);
        }
        return remove_tree_at(parent.fd, path.filename().string());
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
