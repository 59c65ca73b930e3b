#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the tool needs from the operating system apart from sockets; one source file per system.
namespace zorl::sys {

/// Readies the process: broken pipes become write errors instead of a signal, and the
/// standard streams carry bytes unchanged.
void prepare_process();

/// The arguments after the program name, as UTF-8 text.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

/// The value of an environment variable as UTF-8 text; nullopt when it is unset.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

/// The value of an environment variable read as a path; nullopt when it is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(const char* name);

/// From now on, an interrupt or termination request sets a flag instead of ending the process,
/// so that a waiting command can clean up first. Where the system allows it the request also
/// cuts a blocking wait short; elsewhere the wait sees the flag when its short time-out ends.
void watch_termination();

/// True once a request seen by watch_termination() has arrived.
[[nodiscard]] bool termination_requested() noexcept;

[[nodiscard]] long long process_id() noexcept;

/// Fills `out` from the system's cryptographic random source; throws Error if it fails.
void random_bytes(std::span<unsigned char> out);

enum class FileAccess { Shared, OwnerOnly };

/// Writes `bytes` to a fresh temporary file in the directory of `path`, then renames it over
/// `path`, so that a reader sees the old content or the new one, never a part.
/// OwnerOnly creates the file readable and writable by its owner alone.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FileAccess access);

} // namespace zorl::sys
