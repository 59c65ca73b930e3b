/*
 * Compares the lossy decoding of byte strings with expected text, first in one call and then
 * through a decoder fed in pieces. The table gives each input its expected output by hand, and
 * validity is derived from the same row. The random test has no expected text of its own: it takes
 * the one-call result as the reference, so it relies on the table for what that result should be.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

// Joins literal pieces with R between them, which also avoids a hex escape swallowing a following
// letter such as the "b" after a replacement.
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
        // A std::string rather than a pointer, so the row with an embedded NUL keeps all three
        // bytes.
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
        // Input is valid exactly when decoding leaves it unchanged, so a row needs no separate
        // flag.
        EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.bytes == c.text);
    }
}

}  // namespace

namespace {

// Bytes cut into pieces anywhere decode as they do whole: every cut of short
// sequences mixing valid characters of each length and invalid bytes.
TEST(Utf8Decoder, PiecesDecodeAsTheWholeDoes) {
    // The truncated atoms can also join into valid characters: C3 followed by 80 is one two-byte
    // character.
    const std::string atoms[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\x80",
                                 "\xe2\x82", "\xf0\x9f", "\xc3", "\xed\xa0\x80", "\xf4\x90"};
    // The fixed seed yields the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(15);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Zero to seven atoms, so empty input is covered too.
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            bytes += atoms[random() % std::size(atoms)];
        }
        const std::string whole = platform::lossy_utf8(bytes);
        // Every single cut, and random cuts into up to 4 pieces.
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            platform::Utf8Decoder decoder;
            std::string text = decoder.decode(std::string_view(bytes).substr(0, cut));
            text += decoder.decode(std::string_view(bytes).substr(cut));
            // A trailing C3 might still be completed by a later piece; only finish settles that it
            // was truncated.
            text += decoder.finish();
            ASSERT_EQ(text, whole) << "cut at " << cut << " of " << testing::PrintToString(bytes);
        }
        platform::Utf8Decoder decoder;
        std::string text;
        std::string_view rest = bytes;
        while (!rest.empty()) {
            // Sizes of 0 to 2 also feed empty pieces, which must not disturb a pending sequence.
            const std::size_t size = std::min<std::size_t>(rest.size(), random() % 3);
            text += decoder.decode(rest.substr(0, size));
            rest.remove_prefix(size);
        }
        text += decoder.finish();
        ASSERT_EQ(text, whole) << testing::PrintToString(bytes);
    }
}

}  // namespace
