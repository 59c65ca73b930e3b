/*
 * Checks the texts, kinds and numbers of platform::IoError for errors made from an errno, a
 * std::error_code, a bare kind, a kind with a message, and a kind around another error's
 * diagnostic text. Tables set inputs beside the results expected of them, and a loop over each
 * table compares the two. System messages and numbers are written out as Linux gives them, so a
 * different wording fails the first test. The last test walks the kinds by number and so depends
 * on the order in which the enum declares them.
 */
#include "platform/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"

namespace {

using platform::ErrorKind;
using platform::IoError;

struct FormCase {
    const char* label;
    // Built while the table is initialised, so a row holds a finished error and the loop only has
    // to read it.
    IoError error;
    // The structured form, which what() must return as well. For ENOENT it spells out code, kind
    // and message, while the description is the sentence "No such file or directory (os error 2)".
    std::string diagnostic;
    std::string description;
    ErrorKind kind;
    // -1 for an error that carries no system number: a custom error around an ENOENT text has -1,
    // not 2, since only the text is taken in.
    int os_code;
};

TEST(IoError, DiagnosticFormsAndDescriptions) {
    // Shared by the rows that must agree: the plain errno and both error_code categories give
    // exactly this text, and the custom row nests it without quoting or escaping it again.
    const std::string not_found = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
    const FormCase cases[] = {
        {"os", IoError::os(ENOENT), not_found, "No such file or directory (os error 2)", ErrorKind::NotFound, 2},
        {"broken pipe", IoError::os(EPIPE), R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })",
         "Broken pipe (os error 32)", ErrorKind::BrokenPipe, 32},
        {"unknown number", IoError::os(4242), R"(Os { code: 4242, kind: Uncategorized, message: "Unknown error 4242" })",
         "Unknown error 4242 (os error 4242)", ErrorKind::Uncategorized, 4242},
        {"system error_code", IoError::from(std::error_code(ENOENT, std::system_category())), not_found,
         "No such file or directory (os error 2)", ErrorKind::NotFound, 2},
        {"generic error_code", IoError::from(std::make_error_code(std::errc::no_such_file_or_directory)), not_found,
         "No such file or directory (os error 2)", ErrorKind::NotFound, 2},
        {"kind", IoError::of_kind(ErrorKind::NotFound), "Kind(NotFound)", "entity not found", ErrorKind::NotFound, -1},
        {"message", IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"),
         R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })",
         "stream did not contain valid UTF-8", ErrorKind::InvalidData, -1},
        {"custom", IoError::custom(ErrorKind::Other, IoError::os(ENOENT).diagnostic()),
         "Custom { kind: Other, error: " + not_found + " }", not_found, ErrorKind::Other, -1},
        {"custom of custom", IoError::custom(ErrorKind::Uncategorized, IoError::custom(ErrorKind::Other, "Kind(NotFound)").diagnostic()),
         "Custom { kind: Uncategorized, error: Custom { kind: Other, error: Kind(NotFound) } }",
         "Custom { kind: Other, error: Kind(NotFound) }", ErrorKind::Uncategorized, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
        // Compares characters; EXPECT_EQ on what() and c_str() would compare two pointers.
        EXPECT_STREQ(c.error.what(), c.diagnostic.c_str());
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.os_code(), c.os_code);
    }
}

TEST(IoError, QuotedTextEscapesQuotesBackslashesAndControls) {
    const struct {
        // A std::string, so that a NUL can stand inside: the row with one passes its length, 17,
        // because a bare literal would end at the NUL and lose "end".
        std::string text;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\file", R"("C:\\dir\\file")"},
        {std::string("tab\tcr\rlf\nnul\0end", 17), R"("tab\tcr\rlf\nnul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"caf\xc3\xa9 \xc2\x85", R"("café \u{85}")"},
        {"it's", R"("it's")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::quoted(c.text), c.expected);
    }
    EXPECT_EQ(IoError::with_message(ErrorKind::Other, "a \"b\"\n").diagnostic(),
              R"(Error { kind: Other, message: "a \"b\"\n" })");
}

// Several numbers may share a kind, as EACCES and EPERM do. A number without a kind of its own,
// EIO or even 0, comes out as Uncategorized.
TEST(IoError, OsErrorNumbersMapToKinds) {
    const struct {
        int code;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, ErrorKind::NotFound},          {EACCES, ErrorKind::PermissionDenied},
        {EPERM, ErrorKind::PermissionDenied},   {EPIPE, ErrorKind::BrokenPipe},
        {EEXIST, ErrorKind::AlreadyExists},     {EAGAIN, ErrorKind::WouldBlock},
        {EWOULDBLOCK, ErrorKind::WouldBlock},   {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
        {EINVAL, ErrorKind::InvalidInput},      {ENOSPC, ErrorKind::StorageFull},
        {EDQUOT, ErrorKind::QuotaExceeded},     {ENAMETOOLONG, ErrorKind::InvalidFilename},
        {E2BIG, ErrorKind::ArgumentListTooLong}, {ENOSYS, ErrorKind::Unsupported},
        {EOPNOTSUPP, ErrorKind::Unsupported},   {ETXTBSY, ErrorKind::ExecutableFileBusy},
        {EXDEV, ErrorKind::CrossesDevices},     {ESTALE, ErrorKind::StaleNetworkFileHandle},
        {EIO, ErrorKind::Uncategorized},        {0, ErrorKind::Uncategorized},
    };
    for (const auto& c : cases) {
        // Compared by name so that a failure prints two readable words instead of enum values.
        EXPECT_EQ(platform::kind_name(platform::os_error_kind(c.code)), platform::kind_name(c.kind))
            << "errno " << c.code;
    }
}

TEST(IoError, EveryKindHasItsName) {
    // In the order of the enum: the position in this list is the number of the kind.
    const std::string_view names[] = {
        "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
        "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
        "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
        "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
        "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
        "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
        "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
        "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "Other", "Uncategorized",
    };
    // Works only while Uncategorized is the last kind: 42 names, and its value 41 plus 1. A kind
    // added to the enum before it fails here until its name is listed, and stops the test before
    // the names are compared out of step.
    ASSERT_EQ(std::size(names), static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto kind = static_cast<ErrorKind>(i);
        EXPECT_EQ(platform::kind_name(kind), names[i]);
        EXPECT_EQ(IoError::of_kind(kind).diagnostic(), "Kind(" + std::string(names[i]) + ")");
    }
}

}  // namespace
