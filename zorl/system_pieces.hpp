#pragma once

#include "zorl/system.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// What each system's source gives the shared part of the system interface (system.cpp).
// Private to the zorl/system_* files.
namespace zorl::sys::pieces {

/// read_regular_file when `head` is false, read_regular_file_head when it is true.
[[nodiscard]] std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t limit,
                                                      bool head, ReadProblem& problem);

/// The temporary file next to `path` that write_file_atomically writes first.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

/// When the running process started, in the system's own unit; 0 where the system does not tell.
[[nodiscard]] unsigned long long own_start_time();

/// Whether the process `pid` (not 0) runs and, unless `start` is 0, started at `start`.
[[nodiscard]] bool is_running(unsigned long long pid, unsigned long long start);

} // namespace zorl::sys::pieces
