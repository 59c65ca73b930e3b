// A tool's stream as the checks read it: whole-stream searches and the excerpt
// a message shows, the same whether the stream is in memory or in its file.
#include "suite/tool_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/io_error.hpp"
#include "platform/utf8.hpp"
#include "scratch_directory.hpp"

namespace fs = std::filesystem;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

suite::ToolStream in_memory(std::string bytes) { return suite::ToolStream(std::move(bytes), {}); }

std::shared_ptr<const platform::Folder> held(const ScratchDirectory& scratch) {
    return std::make_shared<const platform::Folder>(platform::Folder::open(scratch.path().string()));
}

// The stream kept in a file, as a tool run leaves one that was too long for memory.
platform::SpilledOutput spilled(const std::shared_ptr<const platform::Folder>& folder, const std::string& name,
                                const std::string& bytes) {
    platform::SpilledOutput file = platform::SpilledOutput::create(folder, name);
    file.append(bytes);
    return file;
}

suite::ToolStream in_file(const std::shared_ptr<const platform::Folder>& folder, const std::string& name,
                          const std::string& bytes) {
    return suite::ToolStream("", spilled(folder, name, bytes));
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
    const auto folder = held(scratch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(in_memory(c.bytes).excerpt(c.limit), c.excerpt);
        EXPECT_EQ(in_file(folder, "stream", c.bytes).excerpt(c.limit), c.excerpt);
    }
}

// Streams longer than a piece of reading, with what matters on the borders
// between pieces: a literal, a character or an invalid sequence cut by them.
TEST(ToolStream, AStreamInItsFileIsSearchedAndExcerptedWhole) {
    constexpr std::size_t piece = 64 * 1024;
    const ScratchDirectory scratch;
    const auto folder = held(scratch);
    std::mt19937 random(15);
    const std::string atoms[] = {"a", "b", "\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xe2\x82"};
    for (int round = 0; round < 20; ++round) {
        std::string bytes;
        while (bytes.size() < 3 * piece + 100) {
            bytes += atoms[random() % std::size(atoms)];
        }
        const std::string text = platform::lossy_utf8(bytes);
        const suite::ToolStream memory = in_memory(bytes);
        const suite::ToolStream file = in_file(folder, "stream" + std::to_string(round), bytes);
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
    EXPECT_TRUE(in_file(folder, "far", far).contains("READY:testid"));
    EXPECT_FALSE(in_file(folder, "far2", far).contains("READY:testidx"));
}

TEST(ToolStream, AFileCutShortIsAnError) {
    const ScratchDirectory scratch;
    const suite::ToolStream cut("", spilled(held(scratch), "cut", "0123456789"));
    fs::resize_file(scratch.path() / "cut", 4);
    EXPECT_THROW((void)cut.contains("x"), platform::IoError);
    EXPECT_THROW((void)cut.excerpt(4), platform::IoError);
}

#ifndef _WIN32
// What another program of the user puts in the place of a kept stream, found
// in the suite's folder: the stream is read through the file it had, and a
// replay's stream read by its name is refused at once, never waited for.
TEST(ToolStream, AStreamsFileIsReadThroughWhatTheSuiteOpenedNeverItsName) {
    const ScratchDirectory scratch;
    const auto folder = held(scratch);
    const std::string bytes = std::string(200 * 1024, 'x') + "READY:testid";
    const suite::ToolStream stream("", spilled(folder, "tool-output-1.stderr", bytes));
    folder->write_file("victim", "before", platform::Folder::Writing::New);
    const fs::path name = scratch.path() / "tool-output-1.stderr";
    for (const char* planted : {"a named pipe", "a link"}) {
        SCOPED_TRACE(planted);
        fs::remove(name);
        if (std::string_view(planted) == "a link") {
            fs::create_symlink(scratch.path() / "victim", name);
        } else {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        EXPECT_TRUE(stream.contains("READY:testid"));
        EXPECT_EQ(stream.excerpt(6), "xxx\n[... " + std::to_string(bytes.size() - 6) + " bytes left out ...]\ntid");
        try {
            (void)suite::file_excerpt(*folder, "tool-output-1.stderr", 100);
            ADD_FAILURE() << "read what stands there";
        } catch (const platform::IoError& error) {
            EXPECT_TRUE(error.kind() == platform::ErrorKind::InvalidInput ||
                        error.kind() == platform::ErrorKind::FilesystemLoop)
                << error.diagnostic();
        }
    }
    EXPECT_EQ(suite::file_excerpt(*folder, "victim", 100).text, "before");
}
#endif

}  // namespace
