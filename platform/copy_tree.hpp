#pragma once
/// Copying a directory tree that another program made, and may still change,
/// without ever following a link out of it.

#include <string>
#include <vector>

#include "folder.hpp"

namespace platform {

/// An entry of the source tree that the copy does not hold.
struct LeftOut {
    std::string path;    ///< relative to the root of the copy, '/' between names
    std::string reason;  ///< why, e.g. "a named pipe"
};

/// Copies the tree at the UTF-8 path `from` to `to`, which must not exist yet:
/// directories, regular files with their permission bits, and symbolic links
/// as links (on Windows, where making a link takes a privilege, every reparse
/// point is left out instead). Nothing is followed from `from` down (the
/// folders above it may be links; `from` itself may not), so a link loop is
/// just a link. What cannot be copied without opening something other
/// than a regular file (a named pipe, a socket, a device), what cannot be
/// read, and what lies deeper than a walk goes, is left out and listed; the
/// rest is copied all the same. Throws IoError when `from` cannot be listed or
/// the copy cannot be written; `to` may then hold part of the tree.
std::vector<LeftOut> copy_tree(const std::string& from, const std::string& to);

/// The same into the folder `name` of `into`, made new there (AlreadyExists
/// when anything has that name): no link is followed on the copy's side either.
std::vector<LeftOut> copy_tree(const std::string& from, const Folder& into, const std::string& name);

}  // namespace platform
