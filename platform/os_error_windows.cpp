/*
 * Turns Windows error numbers into text and ErrorKind values, and keeps the C library's errno
 * numbers apart from them. Numbers from last_os_error can be passed to os_error_text and
 * os_error_kind, the latter knowing Win32 and Winsock codes alike. errno_error goes another way:
 * the same small integer means different things in the two numberings, so it hands on a kind and a
 * message instead of the number.
 */
#include "os_error.hpp"

#include <cerrno>
#include <system_error>

#include "windows.hpp"

namespace platform {

namespace {
// ERROR_DISK_QUOTA_EXCEEDED, missing from mingw-w64's headers.
constexpr int disk_quota_exceeded = 1295;
}  // namespace

std::string os_error_text(int code) {
    wchar_t buffer[2048];
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 in the text as they stand;
    // without it the call would look for arguments, and none are passed.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)),
                                        nullptr);
    // length counts characters without the terminator and is 0 on failure, so that the view is
    // then empty and the uninitialised buffer is not read.
    std::wstring_view text(buffer, length);
    // The system's texts end with a line break (and some with a blank before it).
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    std::optional<std::string> converted = from_wide(text);
    // No message, one that does not convert, and one that held only blanks and line breaks all end
    // in the same fallback, such as "Unknown error 99999".
    if (length == 0 || !converted || converted->empty()) {
        return "Unknown error " + std::to_string(code);
    }
    return std::move(*converted);
}

ErrorKind os_error_kind(int code) {
    // Winsock codes start at 10000, clear of the Win32 codes listed here, so one switch serves
    // both; ERROR_ACCESS_DENIED and WSAEACCES give the same kind.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return ErrorKind::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return ErrorKind::BrokenPipe;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::DirectoryNotEmpty;
    case ERROR_DIRECTORY: return ErrorKind::NotADirectory;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::InvalidFilename;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorKind::OutOfMemory;
    case ERROR_INVALID_PARAMETER: return ErrorKind::InvalidInput;
    case ERROR_INVALID_DATA: return ErrorKind::InvalidData;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnlyFilesystem;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::FilesystemLoop;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::StorageFull;
    case disk_quota_exceeded: return ErrorKind::QuotaExceeded;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::FileTooLarge;
    case ERROR_SEEK_ON_DEVICE: return ErrorKind::NotSeekable;
    case ERROR_BUSY: return ErrorKind::ResourceBusy;
    case ERROR_POSSIBLE_DEADLOCK: return ErrorKind::Deadlock;
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::CrossesDevices;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::TooManyLinks;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: return ErrorKind::TimedOut;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return ErrorKind::Unsupported;
    case WSAEACCES: return ErrorKind::PermissionDenied;
    case WSAEINTR: return ErrorKind::Interrupted;
    case WSAEINVAL: return ErrorKind::InvalidInput;
    case WSAEWOULDBLOCK: return ErrorKind::WouldBlock;
    case WSAEINPROGRESS: return ErrorKind::InProgress;
    case WSAEADDRINUSE: return ErrorKind::AddrInUse;
    case WSAEADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case WSAENETDOWN: return ErrorKind::NetworkDown;
    case WSAENETUNREACH: return ErrorKind::NetworkUnreachable;
    case WSAECONNABORTED: return ErrorKind::ConnectionAborted;
    case WSAECONNRESET: return ErrorKind::ConnectionReset;
    case WSAENOTCONN: return ErrorKind::NotConnected;
    case WSAETIMEDOUT: return ErrorKind::TimedOut;
    case WSAECONNREFUSED: return ErrorKind::ConnectionRefused;
    case WSAEHOSTUNREACH: return ErrorKind::HostUnreachable;
    default: return ErrorKind::Uncategorized;
    }
}

// Call it before anything else that may set the thread's error. The cast to int is undone by the
// cast to DWORD in os_error_text.
int last_os_error() { return static_cast<int>(GetLastError()); }

// errno numbers are the C library's, not the system's: they get the C
// library's text and a kind of their own, never a system error number.
IoError errno_error(int errnum) {
    // Reusing os_error_kind would misread errno: EACCES is 13, which as a Windows error is
    // ERROR_INVALID_DATA and would come out as InvalidData instead of PermissionDenied.
    ErrorKind kind = ErrorKind::Uncategorized;
    switch (errnum) {
    case ENOENT: kind = ErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = ErrorKind::PermissionDenied; break;
    case EEXIST: kind = ErrorKind::AlreadyExists; break;
    case ENOTDIR: kind = ErrorKind::NotADirectory; break;
    case EISDIR: kind = ErrorKind::IsADirectory; break;
    case ENOTEMPTY: kind = ErrorKind::DirectoryNotEmpty; break;
    case EINVAL: kind = ErrorKind::InvalidInput; break;
    case ENOSPC: kind = ErrorKind::StorageFull; break;
    case ENAMETOOLONG: kind = ErrorKind::InvalidFilename; break;
    case EPIPE: kind = ErrorKind::BrokenPipe; break;
    case ENOMEM: kind = ErrorKind::OutOfMemory; break;
    default: break;
    }
    // generic_category describes errno values; system_category would take the number for a Windows
    // error.
    return IoError::with_message(kind, std::generic_category().message(errnum));
}

}  // namespace platform
