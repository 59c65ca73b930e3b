// A tool's stream as the checks read it: whole-stream searches and the excerpt
// a message shows, the same whether the stream is in memory or in its file.
#include "suite/tool_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/io_error.hpp"
#include "platform/utf8.hpp"
#include "scratch_directory.hpp"

namespace fs = std::filesystem;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

suite::ToolStream in_memory(std::string bytes) { return suite::ToolStream(std::move(bytes), {}); }

// The stream kept in a file, as a tool run leaves one that was too long for memory.
suite::ToolStream in_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return suite::ToolStream("", platform::SpilledOutput(path.string(), bytes.size()));
}

TEST(ToolStream, ExcerptShowsTheFirstAndLastPartOfALongText) {
    const struct {
        const char* label;
        std::string bytes;
        std::uint64_t limit;
        std::string excerpt;
    } cases[] = {
        {"shorter than the limit", "abc\n", 10, "abc\n"},
        {"exactly the limit", "0123456789", 10, "0123456789"},
        {"one byte more", "0123456789A", 10, "01234\n[... 1 bytes left out ...]\n6789A"},
        {"first part ends a line", "0123\n56789ABCDEF", 10, "0123\n[... 6 bytes left out ...]\nBCDEF"},
        {"odd limit: the last part is the larger", "0123456789ABCDEF", 5, "01\n[... 11 bytes left out ...]\nDEF"},
        {"limit 1", "0123", 1, "[... 3 bytes left out ...]\n3"},
        // No character is cut: a part gives up the bytes of one it would cut.
        {"characters at both cuts", "ab\xe2\x82\xac" "cdefg\xe2\x82\xac" "h", 6, "ab\n[... 11 bytes left out ...]\nh"},
        // The text, replacements included, is what counts.
        {"invalid bytes count as their replacement", "\xff\xff\xff\xff", 6, R + "\n[... 6 bytes left out ...]\n" + R},
    };
    const ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(in_memory(c.bytes).excerpt(c.limit), c.excerpt);
        EXPECT_EQ(in_file(scratch.path() / "stream", c.bytes).excerpt(c.limit), c.excerpt);
    }
}

// Streams longer than a piece of reading, with what matters on the borders
// between pieces: a literal, a character or an invalid sequence cut by them.
TEST(ToolStream, AStreamInItsFileIsSearchedAndExcerptedWhole) {
    constexpr std::size_t piece = 64 * 1024;
    const ScratchDirectory scratch;
    std::mt19937 random(15);
    const std::string atoms[] = {"a", "b", "\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xe2\x82"};
    for (int round = 0; round < 20; ++round) {
        std::string bytes;
        while (bytes.size() < 3 * piece + 100) {
            bytes += atoms[random() % std::size(atoms)];
        }
        const std::string text = platform::lossy_utf8(bytes);
        const suite::ToolStream memory = in_memory(bytes);
        const suite::ToolStream file = in_file(scratch.path() / ("stream" + std::to_string(round)), bytes);
        EXPECT_EQ(file.size(), bytes.size());
        // Literals of the text itself, across each border and at both ends.
        for (const std::size_t at : {std::size_t{0}, piece - 3, piece - 1, 2 * piece - 2, text.size() - 9}) {
            const std::string literal = text.substr(at, 9);
            EXPECT_TRUE(file.contains(literal)) << at;
            EXPECT_TRUE(memory.contains(literal)) << at;
        }
        for (const std::string absent : {"ab\n\nba", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}) {
            EXPECT_EQ(file.contains(absent), text.find(absent) != std::string::npos);
        }
        for (const std::uint64_t limit : {std::uint64_t{100}, std::uint64_t{2 * piece + 7}, std::uint64_t{10 * piece}}) {
            EXPECT_EQ(file.excerpt(limit), memory.excerpt(limit)) << limit;
        }
    }
    // The far end of a long stream is found.
    const std::string far = std::string(5 * piece, 'x') + "READY:testid";
    EXPECT_TRUE(in_file(scratch.path() / "far", far).contains("READY:testid"));
    EXPECT_FALSE(in_file(scratch.path() / "far2", far).contains("READY:testidx"));
}

TEST(ToolStream, AFileThatIsGoneIsAnError) {
    const ScratchDirectory scratch;
    const suite::ToolStream gone("", platform::SpilledOutput((scratch.path() / "gone").string(), 10));
    EXPECT_THROW((void)gone.contains("x"), platform::IoError);
    EXPECT_THROW((void)gone.excerpt(4), platform::IoError);
}

}  // namespace
