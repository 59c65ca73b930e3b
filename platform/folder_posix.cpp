/*
 * Keeps a directory descriptor in each open Folder and reaches entries relative to it, so that
 * renaming the folder's path does not redirect later calls. Opening, making and descending each
 * give a Folder with a descriptor of its own, while file reading and writing share one helper that
 * admits regular files alone. The stored path only builds text for messages and for the folders
 * derived from it. System failures are thrown as IoError made from errno, except in removal, which
 * returns its error code.
 */
#include "folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "directory_walk_posix.hpp"
#include "io_error.hpp"
#include "native_zorl/system_features.hpp"
#include "unique_descriptor_posix.hpp"

#if NATIVE_ZORL_HAVE_OPENAT2
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace platform {

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

IoError not_regular(const std::string& path) {
    return IoError::with_message(ErrorKind::InvalidInput, "not a regular file: " + path);
}

// Opens the file `name` in `folder` with `flags`, not through a link and not
// blocking: a pipe planted there fails at once (ENXIO) or is refused, as is
// anything else that is not a regular file. `shown` names it in an error.
int open_regular(int folder, const std::string& name, int flags, const std::string& shown) {
    // Owned from here on, so that each throw below closes it. The mode counts only when `flags`
    // has O_CREAT.
    UniqueDescriptor file(::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (file.get() < 0) {
        throw IoError::os(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throw IoError::os(errno);
    }
    // Asked of the open descriptor, not of the name: the file checked is the one then read or
    // written, even if the name is given to another meanwhile.
    if (!S_ISREG(status.st_mode)) {
        throw not_regular(shown);
    }
    return file.release();
}

// Opens `relative` below `parent` one name at a time, none of them a link.
int walk_below(int parent, std::string_view relative) {
    // A duplicate, because the loop replaces `at` at each step and the caller's `parent` has to
    // stay open.
    UniqueDescriptor at(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (at.get() < 0) {
        return -1;
    }
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        // "a/b" gives "a" and leaves "b"; the next round finds no slash, takes all of "b" and
        // leaves nothing. "a/" ends after "a", while "/a" and "a//b" produce an empty name,
        // refused below.
        relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
        // O_NOFOLLOW does not stop "..", which is no link but would climb out of the folder.
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return -1;
        }
        UniqueDescriptor next(::openat(at.get(), name.c_str(), directory_flags | O_NOFOLLOW));
        if (next.get() < 0) {
            return -1;
        }
        at.reset(next.release());
    }
    return at.release();
}

int open_below_fd(int parent, std::string_view relative) {
#if NATIVE_ZORL_HAVE_OPENAT2
    // One call where the kernel has it (Linux 5.6): no link anywhere on the
    // way, and nothing outside the folder.
    open_how how{};
    how.flags = directory_flags;
    // RESOLVE_BENEATH also refuses an absolute path, and a ".." that would climb above `parent`.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, parent, path.c_str(), &how, sizeof how);
    // Any other failure, such as ELOOP for a link, is the final answer and goes back with its
    // errno; only a call that is not available leads to the walk by names.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(fd);
    }
    // ENOSYS: an older kernel; EPERM: a seccomp filter that refuses the call.
#endif
    return walk_below(parent, relative);
}

}  // namespace

Folder Folder::open(const std::string& path) {
    // The folder itself may not be a link.
    const auto [parent, name] = open_parent_of(path);
    if (parent.fd < 0) {
        throw IoError::os(parent.error);
    }
    // Given "link/", the system would follow the link in spite of O_NOFOLLOW; open_parent_of has
    // dropped the trailing slash, so the flag applies to the name itself. The parent's descriptor
    // closes on return, and the new one does not depend on it.
    const int fd = ::openat(parent.fd, name.c_str(), directory_flags | O_NOFOLLOW);
    if (fd < 0) {
        throw IoError::os(errno);
    }
    return {fd, path};
}

// The source is left with -1, so that its destructor does not close the descriptor that moved
// here.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Assigning to itself would otherwise close the very descriptor it is to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Folder::is_open() const noexcept { return fd_ >= 0; }

std::string Folder::path_of(std::string_view relative) const {
    std::string joined = path_;
    // "/srv/a" and "b" give "/srv/a/b", and "/" gives "/b". An empty path_ gets no slash, which
    // would make the text an absolute path.
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    return joined.append(relative);
}

Folder Folder::make(const std::string& name) const {
    if (::mkdirat(fd_, name.c_str(), 0700) != 0) {
        throw IoError::os(errno);
    }
    // Made by us a moment ago; should it be a link by now, that is not ours.
    const int fd = ::openat(fd_, name.c_str(), directory_flags | O_NOFOLLOW);
    if (fd < 0) {
        throw IoError::os(errno);
    }
    return {fd, path_of(name)};
}

Folder Folder::open_below(std::string_view relative) const {
    const int fd = open_below_fd(fd_, relative);
    if (fd < 0) {
        throw IoError::os(errno);
    }
    return {fd, path_of(relative)};
}

void Folder::write_file(const std::string& name, std::string_view bytes, Writing writing) const {
    // With O_CREAT, O_EXCL fails on any existing name, even a link that points nowhere.
    const int how = writing == Writing::New ? O_CREAT | O_EXCL : O_CREAT;
    const UniqueDescriptor file(open_regular(fd_, name, O_WRONLY | how, path_of(name)));
    // Truncated only now, not by O_TRUNC at the open, so that nothing is cut before open_regular
    // has accepted the file.
    if (writing == Writing::Replace && ::ftruncate(file.get(), 0) != 0) {
        throw IoError::os(errno);
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw IoError::os(errno);
        }
        if (written == 0) {
            throw IoError::of_kind(ErrorKind::WriteZero);
        }
        // A write may take only part of the bytes: of 10 with 4 written, the next round offers the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::uint64_t Folder::read_file(const std::string& name, const std::function<bool(std::string_view)>& piece) const {
    const UniqueDescriptor file(open_regular(fd_, name, O_RDONLY, path_of(name)));
    constexpr std::size_t piece_size = 64 * 1024;
    const auto buffer = std::make_unique<char[]>(piece_size);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.get(), piece_size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw IoError::os(errno);
        }
        if (count == 0) {
            return total;
        }
        // Counted before `piece` decides, so a refused piece is included: 65536 bytes accepted and
        // then 100 refused give 65636. The view handed over lasts only for the call, as the next
        // read reuses the buffer.
        total += static_cast<std::uint64_t>(count);
        if (!piece(std::string_view(buffer.get(), static_cast<std::size_t>(count)))) {
            return total;
        }
    }
}

bool Folder::holds(const std::string& name) const {
    struct stat status {};
    if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    throw IoError::os(errno);
}

void Folder::move(const std::string& from, const Folder& target, const std::string& to) const {
    // A rename within one file system only: across two it fails with EXDEV, and nothing is copied
    // instead.
    if (::renameat(fd_, from.c_str(), target.fd_, to.c_str()) != 0) {
        throw IoError::os(errno);
    }
}

std::error_code Folder::remove(const std::string& name) const noexcept { return remove_tree_at(fd_, name); }

}  // namespace platform
