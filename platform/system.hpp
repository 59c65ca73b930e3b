#pragma once
/// The rest of what differs between operating systems: environment, temporary
/// directory, console output, stack traces and ending the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io_error.hpp"

namespace platform {

/// The value of an environment variable; std::nullopt when it is unset or its
/// value is not valid text (UTF-8 on Windows after conversion).
std::optional<std::string> environment_variable(const std::string& name);

/// The system's temporary directory, made absolute against the current directory.
/// On Windows throws IoError, its message naming the setting it comes from
/// and its value, when that is no directory or cannot be held as text.
std::string temporary_directory();

/// Creates one directory, readable and writable by its owner only; its
/// parent must exist. False when something of that name exists already.
/// Throws IoError with the system's own error number.
bool create_private_directory(const std::string& path);

/// Writes all bytes to standard output / standard error with one or more
/// system writes and no buffering. Throws IoError on failure. Once an
/// interrupt is being handled, write_stdout parks its caller (interrupt.hpp).
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

/// The machine's name on the network, as the system gives it; empty when it
/// gives none.
std::string host_name();

/// Whether standard output is an interactive terminal or console.
bool stdout_is_terminal();

/// A trace of the calling thread's stack: every frame when `full`, else a
/// shortened one. Each line ends with a line break.
std::string stack_trace(bool full);

/// Ends the process at once with `status`, without running static destructors
/// (test threads may still be running). Once an interrupt is being handled,
/// exit_now and abort_now park their caller: the interrupt ends the process.
[[noreturn]] void exit_now(int status) noexcept;
/// Ends the process abnormally.
[[noreturn]] void abort_now() noexcept;

}  // namespace platform
