#pragma once
/// Input/output errors as the runner and the suite report them.
///
/// An error is shown in its diagnostic form, one of
///   Os { code: 2, kind: NotFound, message: "No such file or directory" }
///   Kind(NotFound)
///   Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
///   Custom { kind: Other, error: <inner diagnostic form> }
/// and in its description (the short form used after "failed printing to stdout: "):
///   No such file or directory (os error 2)

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

enum class ErrorKind {
    NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
    NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
    NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
    DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
    InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
    QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock,
    CrossesDevices, TooManyLinks, InvalidFilename, ArgumentListTooLong, Interrupted,
    Unsupported, UnexpectedEof, OutOfMemory, InProgress, Other, Uncategorized,
};

std::string_view kind_name(ErrorKind kind);

/// Text with double quotes, backslashes and control characters escaped by a
/// backslash, enclosed in double quotes.
std::string quoted(std::string_view text);

class IoError : public std::exception {
public:
    /// An error the operating system reported by its own number (errno, or
    /// GetLastError() on Windows); kind and message come from the system.
    static IoError os(int code);
    /// An error the C library reported through errno. On POSIX systems that is
    /// the system's own number; elsewhere it becomes an error with the C
    /// library's text.
    static IoError from_errno(int errnum);
    /// An error from a std::error_code: the system category maps to os(), the
    /// generic one to from_errno().
    static IoError from(const std::error_code& code);
    static IoError of_kind(ErrorKind kind);
    static IoError with_message(ErrorKind kind, std::string message);
    /// An error wrapping another; `inner` is the wrapped error's diagnostic form.
    static IoError custom(ErrorKind kind, std::string inner);

    ErrorKind kind() const noexcept { return kind_; }
    /// The operating system's error number, or -1 for errors that carry none.
    int os_code() const noexcept { return code_; }
    /// The diagnostic form (see the file comment).
    const std::string& diagnostic() const noexcept { return diagnostic_; }
    /// The description: "text (os error N)" for system errors, else the message.
    std::string description() const;
    const char* what() const noexcept override { return diagnostic_.c_str(); }

private:
    IoError(ErrorKind kind, int code, std::string message, std::string diagnostic);
    ErrorKind kind_;
    int code_;
    std::string message_;
    std::string diagnostic_;
};

}  // namespace platform
