#pragma once
// Walking a directory tree that another program may change meanwhile: every
// entry is reached relative to a directory that is open already, and never
// through a symbolic link. Private to the POSIX tree files.

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// How deep a walk goes before it gives up (ELOOP): a tree made to be deeper
// would otherwise take one descriptor and one stack frame per level.
inline constexpr std::size_t deepest_walk = 256;

// An open directory, or the errno of the attempt.
class OpenDirectory {
public:
    OpenDirectory(int descriptor, int error_number) noexcept : fd(descriptor), error(error_number) {}
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory();

    const int fd;
    const int error;
};

enum class Links { Followed, NotFollowed };

// Opens the directory `name` of `parent` (a descriptor, or AT_FDCWD). With
// Links::NotFollowed a link there fails (ELOOP or ENOTDIR) instead of being
// followed.
OpenDirectory open_directory_at(int parent, const char* name, Links links = Links::NotFollowed);

// A path taken apart for what starts at its last name: the folder above it,
// opened following links (the caller's folders are the caller's, and a
// temporary directory often is a link), or the errno of the attempt; and the
// name.
struct ParentAndName {
    OpenDirectory parent;
    std::string name;
};
ParentAndName open_parent_of(const std::string& path);

// Appends the name of every entry of the open directory but "." and ".." to
// `names`; gives 0, or the errno of what failed. Leaves `directory` open.
int list_directory(int directory, std::vector<std::string>& names);

// Removes the entry `name` of the open directory `parent` with everything
// below it, following no link (remove_tree.hpp); nothing there is no error.
std::error_code remove_tree_at(int parent, const std::string& name) noexcept;

}  // namespace platform
