#pragma once
/// Removing a directory tree that another thread may still be writing into.

#include <chrono>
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

/// How long a removal is worth trying again. On Windows a file stays while any
/// process holds it open without sharing deletion (a killed tool's, whose
/// handles close moments after the kill; an antivirus's or the indexer's, which
/// open new files briefly), and a directory whose entries are still being
/// deleted is "not empty": 2 s. On POSIX an open file never stops a removal;
/// what can is a thread of ours still writing into the tree as a run is
/// abandoned, which passes in moments, while a tree we may not remove never
/// will: 40 ms, some three tries.
extern const std::chrono::milliseconds removal_patience;

/// Whether a removal that failed with `error` may pass when tried again soon.
bool removal_may_pass_later(const std::error_code& error) noexcept;

/// remove_tree, tried again while the error may pass later, with a pause that
/// grows from 10 ms to at most 200 ms, until `give_up`; gives the last error.
std::error_code remove_tree_patiently(const std::filesystem::path& root,
                                      std::chrono::steady_clock::time_point give_up) noexcept;

}  // namespace platform
