#pragma once
/// Removing a directory tree that another thread may still be writing into.

#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

/// Removes `root` with everything below it, without following symbolic links.
/// An entry that is gone by the time its turn comes counts as removed, and
/// every directory is listed once, so the removal ends however other threads
/// add, rename or remove entries meanwhile; what they add after a directory was
/// listed can make its removal fail, with that error. A root that does not
/// exist is no error. The standard library's remove_all is not used: built for
/// Windows it can go round for ever on an entry renamed away under it.
std::error_code remove_tree(const std::filesystem::path& root) noexcept;

/// remove_tree of a path held as UTF-8 text (path_text.hpp). Text that names
/// no path removes nothing and gives std::errc::illegal_byte_sequence.
std::error_code remove_tree(const std::string& root) noexcept;

}  // namespace platform
