/*
 * Copies a directory tree depth first through open directory descriptors, reaching each entry by
 * its bare name within its parent rather than by a full path. Both copy_tree overloads come down
 * to a parent descriptor and a name, then share one routine that opens the source, makes the new
 * root and starts the walk. Trouble with a source entry is noted in the returned list, while a
 * failure to write the copy throws and leaves what was written so far.
 */
#include "copy_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>

#include "directory_walk_posix.hpp"
#include "io_error.hpp"
#include "unique_descriptor_posix.hpp"

namespace platform {
namespace {

// Called once entries has ruled out directories, regular files and links, so the last return
// covers whatever else the system may report.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "neither a file, a directory nor a link";
}

struct Copy {
    std::vector<LeftOut> left_out;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(buffer_size);
    static constexpr std::size_t buffer_size = 64 * 1024;

    void leave_out(const std::string& path, std::string reason) { left_out.push_back({path, std::move(reason)}); }

    // The source's side fails: the entry is left out. The copy's side fails:
    // the copy as a whole does.
    void entries(int from, int to, const std::string& prefix, std::size_t depth);
    void file(int from, int to, const char* name, const std::string& path, mode_t mode);
    void link(int from, int to, const char* name, const std::string& path);
};

void Copy::entries(int from, int to, const std::string& prefix, std::size_t depth) {
    std::vector<std::string> names;
    if (const int error = list_directory(from, names); error != 0) {
        leave_out(prefix.empty() ? "." : prefix, "cannot be listed: " + IoError::os(error).diagnostic());
        return;
    }
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat status {};
        if (fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that vanished between the listing and this call is no longer part of the
            // source, so it is skipped without being listed.
            if (errno != ENOENT) {
                leave_out(path, "cannot be read: " + IoError::os(errno).diagnostic());
            }
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // The root's entries have depth 0 and each recursion adds 1, so this bounds the call
            // stack and the directories in use at once, two for each level.
            if (depth >= deepest_walk) {
                leave_out(path, "lies too deep");
                continue;
            }
            const OpenDirectory source = open_directory_at(from, name.c_str());
            if (source.fd < 0) {
                leave_out(path, "cannot be read: " + IoError::os(source.error).diagnostic());
                continue;
            }
            // Made only once the source directory is open, so one that cannot be read leaves no
            // empty directory in the copy. Mode 0700 lets the owner fill it whatever mode the
            // source has.
            if (mkdirat(to, name.c_str(), 0700) != 0) {
                throw IoError::os(errno);
            }
            const OpenDirectory target = open_directory_at(to, name.c_str());
            if (target.fd < 0) {
                throw IoError::os(target.error);
            }
            entries(source.fd, target.fd, path + "/", depth + 1);
            // Set last: an owner-only or read-only directory is filled first.
            if (fchmod(target.fd, status.st_mode & 07777) != 0) {
                throw IoError::os(errno);
            }
        } else if (S_ISREG(status.st_mode)) {
            file(from, to, name.c_str(), path, status.st_mode);
        } else if (S_ISLNK(status.st_mode)) {
            link(from, to, name.c_str(), path);
        } else {
            leave_out(path, kind_of(status.st_mode));
        }
    }
}

void Copy::file(int from, int to, const char* name, const std::string& path, mode_t mode) {
    // Not blocking and not through a link: a pipe put in the file's place
    // meanwhile neither hangs the copy nor is read.
    const UniqueDescriptor source(openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) {
        if (errno != ENOENT) {
            leave_out(path, "cannot be read: " + IoError::os(errno).diagnostic());
        }
        return;
    }
    // Asks the open descriptor, not the name, which may have come to stand for something else
    // since entries looked at it.
    struct stat status {};
    if (fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        leave_out(path, "was replaced while it was copied");
        return;
    }
    // O_EXCL refuses anything already at that name, a link included. The mask drops the
    // set-user-ID, set-group-ID and sticky bits, so 04755 is passed as 0755. A read-only mode such
    // as 0444 does not stop writes through this descriptor.
    const UniqueDescriptor target(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (target.get() < 0) {
        throw IoError::os(errno);
    }
    for (;;) {
        const ssize_t count = read(source.get(), buffer.get(), buffer_size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            leave_out(path, "was copied in part: " + IoError::os(errno).diagnostic());
            return;
        }
        if (count == 0) {
            return;
        }
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next call
        // starts at offset 40000 with 25536 left.
        for (ssize_t written = 0; written < count;) {
            const ssize_t now = write(target.get(), buffer.get() + written, static_cast<std::size_t>(count - written));
            if (now < 0 && errno == EINTR) {
                continue;
            }
            if (now < 0) {
                throw IoError::os(errno);
            }
            written += now;
        }
    }
}

void Copy::link(int from, int to, const char* name, const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(from, name, target.data(), target.size());
    // readlinkat cuts a long target short without an error, so a result that fills the whole
    // buffer may be incomplete and is refused.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        if (length >= 0 || errno != ENOENT) {
            leave_out(path, "a link that cannot be read");
        }
        return;
    }
    target.resize(static_cast<std::size_t>(length));
    // The target's text is copied as it stands, so a relative link is resolved from its new place
    // and may lead nowhere.
    if (symlinkat(target.c_str(), to, name) != 0) {
        throw IoError::os(errno);
    }
}

}  // namespace

namespace {

// Copies the tree at `from` into the folder `name` of `parent`, made new.
std::vector<LeftOut> copy_tree_at(const std::string& from, int parent, const char* name) {
    // From the root down nothing is followed.
    const auto [source_parent, root_name] = open_parent_of(from);
    if (source_parent.fd < 0) {
        throw IoError::os(source_parent.error);
    }
    const OpenDirectory source = open_directory_at(source_parent.fd, root_name.c_str());
    if (source.fd < 0) {
        throw IoError::os(source.error);
    }
    struct stat status {};
    if (fstat(source.fd, &status) != 0) {
        throw IoError::os(errno);
    }
    // Comes after the source is open, so a source that cannot be opened leaves nothing behind.
    // Fails when the name is taken.
    if (mkdirat(parent, name, 0700) != 0) {
        throw IoError::os(errno);
    }
    const OpenDirectory target = open_directory_at(parent, name);
    if (target.fd < 0) {
        throw IoError::os(target.error);
    }
    Copy copy;
    copy.entries(source.fd, target.fd, "", 0);
    if (fchmod(target.fd, status.st_mode & 07777) != 0) {
        throw IoError::os(errno);
    }
    // A member of a local object is not moved implicitly on return; without std::move the list
    // would be copied.
    return std::move(copy.left_out);
}

}  // namespace

std::vector<LeftOut> copy_tree(const std::string& from, const std::string& to) {
    const auto [parent, name] = open_parent_of(to);
    if (parent.fd < 0) {
        throw IoError::os(parent.error);
    }
    return copy_tree_at(from, parent.fd, name.c_str());
}

std::vector<LeftOut> copy_tree(const std::string& from, const Folder& into, const std::string& name) {
    return copy_tree_at(from, into.native(), name.c_str());
}

}  // namespace platform
