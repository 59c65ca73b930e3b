#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

std::string replaced(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (auto piece : pieces) {
        text += piece;
    }
    return text;
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "hello", "hello"},
        {"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"nul is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"lone lead byte", "a\xffz", replaced({"a", R, "z"})},
        {"lone continuations", "\x80\xbf", replaced({R, R})},
        {"truncated two-byte at end", "ok\xc3", replaced({"ok", R})},
        {"truncated three-byte", "\xe2\x82(", replaced({R, "("})},
        {"truncated four-byte at end", "\xf0\x9f\x98", R},
        {"overlong two-byte", "\xc0\xaf", replaced({R, R})},
        {"overlong three-byte", "\xe0\x80\xaf", replaced({R, R, R})},
        {"surrogate", "\xed\xa0\x80", replaced({R, R, R})},
        {"above U+10FFFF", "\xf4\x90\x80\x80", replaced({R, R, R, R})},
        {"lead F5", "\xf5\x80", replaced({R, R})},
        {"mixed",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         replaced({"a", R, R, R, "b", R, "c", R, R, "d"})},
        {"valid after invalid", "\xe2\x82\xe2\x82\xac", replaced({R, "\xe2\x82\xac"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::lossy_utf8(c.bytes), c.text);
        EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.bytes == c.text);
    }
}

}  // namespace
