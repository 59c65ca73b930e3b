/*
 * Turns errno numbers into text and into ErrorKind values. Here the system's error numbers are the
 * errno values themselves, so last_os_error and errno_error need no translation. The text and the
 * kind are looked up independently from the same number, and a number without an entry still gets
 * a usable result from both: a generic text and Uncategorized.
 */
#include <cerrno>
#include <cstring>

#include "os_error.hpp"

namespace platform {

namespace {

// strerror_r comes in two shapes: the POSIX one returns a status and fills the
// buffer, the GNU one returns a pointer that may or may not be the buffer.
[[maybe_unused]] const char* error_text_of(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
// Overload resolution on strerror_r's return type picks one of the two at compile time; the other
// stays uncalled, hence maybe_unused.
[[maybe_unused]] const char* error_text_of(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* text = error_text_of(strerror_r(code, buffer, sizeof buffer), buffer);
    // A failed POSIX call arrives here as nullptr: if code 9999 is rejected, the result is
    // "Unknown error 9999".
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(code);
    }
    // Copied into the returned string before buffer, which text may point into, goes out of scope.
    return text;
}

ErrorKind os_error_kind(int code) {
    // EAGAIN and EWOULDBLOCK, EOPNOTSUPP and ENOTSUP may be equal: hence no switch.
    if (code == EAGAIN || code == EWOULDBLOCK) {
        return ErrorKind::WouldBlock;
    }
    if (code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP) {
        return ErrorKind::Unsupported;
    }
    if (code == EDQUOT) {
        return ErrorKind::QuotaExceeded;
    }
    // These numbers must be distinct, as two equal case labels do not compile; a number listed
    // nowhere falls to Uncategorized.
    switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ENOSPC: return ErrorKind::StorageFull;
    case ESPIPE: return ErrorKind::NotSeekable;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EBUSY: return ErrorKind::ResourceBusy;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EDEADLK: return ErrorKind::Deadlock;
    case EXDEV: return ErrorKind::CrossesDevices;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EINTR: return ErrorKind::Interrupted;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EINPROGRESS: return ErrorKind::InProgress;
    default: return ErrorKind::Uncategorized;
    }
}

// Read it right after the failing call: a later library call may overwrite errno.
int last_os_error() { return errno; }

IoError errno_error(int errnum) { return IoError::os(errnum); }

}  // namespace platform
