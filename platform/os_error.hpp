#pragma once
/// The operating system's error numbers: what each means, as the system says
/// it, and the last one of the calling thread. One source file per system.

#include <string>

#include "io_error.hpp"

namespace platform {

/// The system's description of an error number (strerror, FormatMessage).
std::string os_error_text(int code);
/// The kind of an error number.
ErrorKind os_error_kind(int code);
/// The calling thread's last operating-system error number.
int last_os_error();
/// An error the C library reported through errno (IoError::from_errno).
IoError errno_error(int errnum);

}  // namespace platform
