/*
 * Builds the error values that platform code throws, fixing both of their texts at the moment of
 * creation. The named factory functions each work out a kind, a code and a message, write the
 * diagnostic form from them, and pass all four to the private constructor. Kind names and stock
 * descriptions come from one constant table, and messages go through the escaping routine before
 * they enter a diagnostic. The description is the exception: it is put together on each call from
 * the stored message and code, where a negative code means that there is no system number.
 */
#include "io_error.hpp"

#include <array>
#include <utility>

#include "os_error.hpp"

namespace platform {

namespace {

// Both views point at string literals in the constant table, so they stay valid for the whole run
// and may be handed out freely.
struct KindText {
    std::string_view name;
    std::string_view description;  // what an error that carries only its kind says
};

// Indexed by ErrorKind; keep in the order of the enumeration.
constexpr std::array<KindText, 42> kind_texts{{
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"QuotaExceeded", "quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"InProgress", "in progress"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
}};
// Catches a kind added to only one of the two lists, provided Uncategorized stays last in the
// enumeration. It compares sizes only, so two swapped rows would still compile and give wrong
// names.
static_assert(kind_texts.size() == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

// A value outside the enumeration gets the last row, Uncategorized. A negative one becomes a huge
// index in the cast to size_t, so the single upper bound covers it too.
const KindText& texts_of(ErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return kind_texts[index < kind_texts.size() ? index : kind_texts.size() - 1];
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, unsigned value) {
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> static_cast<unsigned>(shift)) & 0xFU;
        if (digit != 0 || started || shift == 0) {
            out += hex_digits[digit];
            started = true;
        }
    }
    out += '}';
}

}  // namespace

std::string_view kind_name(ErrorKind kind) { return texts_of(kind).name; }

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without this cast 0xc2 would be negative and the comparisons
        // below would go wrong.
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                append_unicode_escape(out, byte);
            } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                // The C1 control characters U+0080..U+009F, encoded as C2 80..C2 9F.
                append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
                ++i;
            } else {
                // Other bytes pass through unchanged, including those of longer UTF-8 sequences
                // and of invalid ones.
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
    return out;
}

IoError::IoError(ErrorKind kind, int code, std::string message, std::string diagnostic)
    : kind_(kind), code_(code), message_(std::move(message)), diagnostic_(std::move(diagnostic)) {}

IoError IoError::os(int code) {
    const ErrorKind kind = os_error_kind(code);
    std::string message = os_error_text(code);
    std::string diagnostic = "Os { code: ";
    diagnostic += std::to_string(code);
    diagnostic += ", kind: ";
    diagnostic += kind_name(kind);
    diagnostic += ", message: ";
    diagnostic += quoted(message);
    diagnostic += " }";
    // The message is moved only here, after its quoted copy has gone into the diagnostic.
    return IoError(kind, code, std::move(message), std::move(diagnostic));
}

IoError IoError::from_errno(int errnum) { return errno_error(errnum); }

IoError IoError::from(const std::error_code& code) {
    if (code.category() == std::system_category()) {
        return os(code.value());
    }
    if (code.category() == std::generic_category()) {
        return from_errno(code.value());
    }
    // A number from any other category means nothing as a system error, so only its text is kept
    // and os_code() gives -1.
    return with_message(ErrorKind::Other, code.message());
}

IoError IoError::of_kind(ErrorKind kind) {
    std::string diagnostic = "Kind(";
    diagnostic += kind_name(kind);
    diagnostic += ')';
    return IoError(kind, -1, std::string(texts_of(kind).description), std::move(diagnostic));
}

IoError IoError::with_message(ErrorKind kind, std::string message) {
    std::string diagnostic = "Error { kind: ";
    diagnostic += kind_name(kind);
    diagnostic += ", message: ";
    diagnostic += quoted(message);
    diagnostic += " }";
    return IoError(kind, -1, std::move(message), std::move(diagnostic));
}

IoError IoError::custom(ErrorKind kind, std::string inner) {
    std::string diagnostic = "Custom { kind: ";
    diagnostic += kind_name(kind);
    diagnostic += ", error: ";
    // Inserted without quoting, because it is already in diagnostic form and escaping it again
    // would garble nested errors.
    diagnostic += inner;
    diagnostic += " }";
    // Only the inner error's diagnostic form is known here, so it doubles as the description.
    return IoError(kind, -1, std::move(inner), std::move(diagnostic));
}

std::string IoError::description() const {
    // Zero counts as a system number and keeps its suffix.
    if (code_ < 0) {
        return message_;
    }
    std::string text = message_;
    text += " (os error ";
    text += std::to_string(code_);
    text += ')';
    return text;
}

}  // namespace platform
