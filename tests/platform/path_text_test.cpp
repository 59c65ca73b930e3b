#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/io_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;

namespace {

std::string text_of(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// The standard library's own reading of UTF-8 (char8_t) is the reference:
// what it makes of the text, the system's form of it, is what the text names.
TEST(PathText, UnicodeTextNamesItsPathAndComesBackUnchanged) {
    for (const std::u8string_view text :
         {u8"tmp", u8"t\u00f6mp", u8"\u65e5\u672c\u8a9e", u8"with space", u8"\U0001F600", u8"a/t\u00f6mp/\u65e5 \u672c"}) {
        SCOPED_TRACE(text_of(text));
        const fs::path path = platform::path_from_utf8(text_of(text));
        EXPECT_EQ(path.native(), fs::path(text).native());
        EXPECT_EQ(platform::utf8_from_path(path), text_of(text));
    }
    EXPECT_EQ(platform::path_from_utf8(text_of(u8"a/\u65e5\u672c\u8a9e")).filename().native(),
              fs::path(u8"\u65e5\u672c\u8a9e").native());
}

// The file system gets the name as written: the directory made through the
// path is listed under the same text.
TEST(PathText, DirectoryMadeThroughThePathIsListedUnderItsText) {
    const std::string name = text_of(u8"t\u00f6mp \u65e5\u672c\u8a9e");
    const fs::path parent =
        platform::path_from_utf8(platform::temporary_directory()) / ("path_text_test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    ASSERT_TRUE(fs::create_directories(parent / platform::path_from_utf8(name)));
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(parent)) {
        listed.push_back(platform::utf8_from_path(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(platform::remove_tree(platform::utf8_from_path(parent)), std::error_code{});
    EXPECT_FALSE(fs::exists(parent));
}

// Bytes that are not UTF-8: a POSIX path is bytes and takes them as they are;
// a Windows path is UTF-16 and has no name for them, which is an error, never
// a replacement that could name another file.
TEST(PathText, InvalidUtf8IsAPosixNameAndAWindowsError) {
    const std::string bytes = "a\xff" "b";
    if constexpr (system_expectations::windows) {
        try {
            static_cast<void>(platform::path_from_utf8(bytes));
            FAIL() << "no error";
        } catch (const platform::IoError& error) {
            EXPECT_EQ(error.kind(), platform::ErrorKind::InvalidData);
            EXPECT_EQ(error.description(), "a path that is not valid UTF-8: \"a\xEF\xBF\xBD" "b\"");
        }
        // A lone surrogate: Windows allows it in a name, UTF-8 has no text for it.
        const fs::path lone(std::wstring(1, static_cast<wchar_t>(0xD800)));
        try {
            static_cast<void>(platform::utf8_from_path(lone));
            FAIL() << "no error";
        } catch (const platform::IoError& error) {
            EXPECT_EQ(error.description(), "a path with an unpaired surrogate, which UTF-8 cannot hold");
        }
        EXPECT_EQ(platform::remove_tree(bytes), std::make_error_code(std::errc::illegal_byte_sequence));
    } else {
        EXPECT_EQ(platform::path_from_utf8(bytes).native(), bytes);
        EXPECT_EQ(platform::utf8_from_path(platform::path_from_utf8(bytes)), bytes);
    }
}

}  // namespace
