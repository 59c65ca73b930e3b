/*
 * Opens and lists directories by descriptor, so that a walk goes down a tree by handing each
 * opened directory back as the parent of the next name. Failures come back as errno values, not as
 * exceptions.
 */
#include "directory_walk_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

OpenDirectory::~OpenDirectory() {
    if (fd >= 0) {
        ::close(fd);
    }
}

OpenDirectory open_directory_at(int parent, const char* name, Links links) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    const int fd = ::openat(parent, name, flags);
    return {fd, fd < 0 ? errno : 0};
}

ParentAndName open_parent_of(const std::string& path) {
    std::filesystem::path whole = std::filesystem::path(path).lexically_normal();
    // A trailing slash leaves no last name: "/tmp/x/../job/" normalises to "/tmp/job/", then
    // becomes "/tmp/job", which gives the folder "/tmp" and the name "job".
    if (!whole.has_filename()) {
        whole = whole.parent_path();
    }
    return {open_directory_at(AT_FDCWD, whole.has_parent_path() ? whole.parent_path().c_str() : ".", Links::Followed),
            whole.filename().string()};
}

int list_directory(int directory, std::vector<std::string>& names) {
    // A duplicate, so that closing the listing leaves `directory` open; the
    // listing starts from the beginning whatever was read through it before.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // On success the listing owns fd and closedir() closes it; after a failure it is still ours to
    // close.
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        // readdir() gives null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return error;
}

}  // namespace platform
