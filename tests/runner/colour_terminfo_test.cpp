// Reading compiled terminal descriptions and finding them for a terminal name.
#include <gtest/gtest.h>

#include "colour_fixture.hpp"
#include "runner/colour/terminfo_file.hpp"
#include "runner/colour/terminfo_search.hpp"

namespace {

using namespace colour_test;
using runner::TerminalDescription;

// In octal, as terminfo magics are usually given: 0432 is 0x011A, stored low byte first as 1A 01,
// and 01036 is 0x021E, stored as 1E 02.
constexpr std::uint16_t legacy_magic = 0432;
constexpr std::uint16_t wide_magic = 01036;

// Joins the first two bytes low byte first, so 1A 01 gives 0x1A | 0x01 << 8 = 0x011A = 0432. The
// casts to unsigned char matter where char is signed: a byte of 0x80 or more would otherwise widen
// to a negative int and set all the upper bits.
std::uint16_t magic_of(const std::string& bytes) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                      static_cast<unsigned char>(bytes[1]) << 8);
}

TEST(TerminfoRead, ReadsWhatTicCompiles) {
    SKIP_WITHOUT_TERMINFO_TOOLS();
    struct Case {
        const char* source;
        // Where tic puts the result below its output directory: a subdirectory named by the first
        // letter, then the name before the first "|" of the source.
        const char* file;
        std::uint16_t magic;
        // Field order is colors, setaf, setab, sgr0, sgr, op. A capability the source leaves out
        // is nullopt, and strings are kept raw, so the padding mark "$<2>" stays in fgonly's sgr0
        // while tic's "^O" becomes the byte 0x0F.
        TerminalDescription expected;
        // Not simply the colors number: fgonly declares colors#8 but has no setab, so 0 is
        // expected. Neither sgr0 nor op is needed for a count, as c256 and wide show.
        std::int32_t colour_count;
    };
    const Case cases[] = {
        {"c8|eight colours,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m, op=\\E[39;49m,\n",
         "c/c8",
         legacy_magic,
         {8, "\x1b[3%p1%dm", "\x1b[4%p1%dm", "\x1b[m", std::nullopt, "\x1b[39;49m"},
         8},
        {"fgonly|foreground only,\n\tcolors#8, setaf=\\E[3%p1%dm, sgr0=\\E[0m$<2>,\n",
         "f/fgonly",
         legacy_magic,
         {8, "\x1b[3%p1%dm", std::nullopt, "\x1b[0m$<2>", std::nullopt, std::nullopt},
         0},
        {"c256|many colours,\n\tcolors#256, setaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm, sgr=\\E[0%?%p1%t;7%;m^O,\n",
         "c/c256",
         legacy_magic,
         {256, "\x1b[38;5;%p1%dm", "\x1b[48;5;%p1%dm", std::nullopt, "\x1b[0%?%p1%t;7%;m\x0f", std::nullopt},
         256},
        // A number above 32767 makes tic write the format with 32-bit numbers.
        {"wide|32-bit numbers,\n\tcolors#0x10000, setaf=\\E[38:5:%p1%dm, setab=\\E[48:5:%p1%dm, op=\\E[39m,\n",
         "w/wide",
         wide_magic,
         {65536, "\x1b[38:5:%p1%dm", "\x1b[48:5:%p1%dm", std::nullopt, std::nullopt, "\x1b[39m"},
         65536},
        {"plain|no colour,\n\tbold=\\E[1m, sgr0=\\E[m,\n",
         "p/plain",
         legacy_magic,
         {std::nullopt, std::nullopt, std::nullopt, "\x1b[m", std::nullopt, std::nullopt},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDirectory dir;
        // A fatal failure inside a helper only returns from that helper; the wrapper ends this
        // test too, so no missing output file is read afterwards.
        ASSERT_NO_FATAL_FAILURE(tic(dir.path(), c.source));
        const std::string bytes = read_file(dir.path() / c.file);
        ASSERT_EQ(magic_of(bytes), c.magic);
        const auto description = runner::read_terminal_description(bytes);
        // Must be the fatal form, since the next lines dereference the optional.
        ASSERT_TRUE(description);
        EXPECT_EQ(*description, c.expected);
        EXPECT_EQ(description->colour_count(), c.colour_count);
    }
}

// The fixture's hand-made descriptions stand in for tic's where tic may be
// missing; they must be what tic writes.
TEST(TerminfoRead, FixtureDescriptionsAreWhatTicWrites) {
    SKIP_WITHOUT_TERMINFO_TOOLS();
    ScratchDirectory dir;
    ASSERT_NO_FATAL_FAILURE(tic(dir.path(), "fx|fixture,\n\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n"));
    // Compares whole files byte for byte, so header, padding, absent-string offsets and table
    // order must all agree, not just the values read back.
    EXPECT_EQ(read_file(dir.path() / "f" / "fx"),
              compiled_description("fx|fixture", 8, {{setaf, "\x1b[3%p1%dm"}, {setab, "\x1b[4%p1%dm"}, {sgr0, "\x1b[m"}}));
}

TEST(TerminfoRead, AcceptsEveryInstalledDescription) {
    std::size_t seen = 0;
    for (const char* root : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
        std::error_code error;
        // The error_code overloads do not throw for a missing root: the error ends the loop and
        // the next root is tried. An error while advancing ends that root's walk in the same way.
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it.depth() != 1 || !it->is_regular_file()) continue;  // <letter>/<name>, not README
            ++seen;
            EXPECT_TRUE(runner::read_terminal_description(read_file(it->path()))) << it->path();
        }
    }
    // With no files the loop checks nothing, so the test reports itself as skipped instead of
    // passing.
    if (seen == 0) GTEST_SKIP() << "no installed descriptions";
}

TEST(TerminfoRead, RejectsMalformedAndTruncatedBytes) {
    const std::string valid =
        compiled_description("m|malformed", 8, {{sgr0, "\x1b[m"}, {setaf, "\x1b[3%p1%dm"}, {setab, "\x1b[4%p1%dm"}});
    // Shows that the unedited bytes are accepted, so each rejection below is due to the cut or the
    // edit alone.
    ASSERT_TRUE(runner::read_terminal_description(valid));
    // Tries each proper prefix, from the empty string up to one byte short of the whole.
    for (std::size_t size = 0; size < valid.size(); ++size) {
        EXPECT_FALSE(runner::read_terminal_description(valid.substr(0, size))) << "truncated to " << size;
    }

    const std::size_t names_end = 12 + 12;  // "m|malformed" and its NUL
    // The names end at byte 24 and 14 two-byte numbers follow, so the string offsets start at 24 +
    // 28 = 52. There is no padding to count because the names end on an even offset.
    const std::size_t strings_at = names_end + 14 * 2;
    // What is left after the offsets, which run from index 0 to setab, the highest one used here.
    // The strings and their NULs take 4 + 10 + 10 = 24 bytes, so the size fits in the low byte of
    // a two-byte offset.
    const std::size_t table_size = valid.size() - (strings_at + (setab + 1) * 2);
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
    };
    // Bytes 0, 2, 8 and 10 are the header's magic, name size, string count and table size, low
    // byte first: FE FF reads as -2 and FF 7F as 32767. The edit with a leading NUL gives its
    // length, as a plain literal would end at that NUL.
    const Case cases[] = {
        {"unknown magic", 0, "\x1b\x01"},
        {"negative name size", 2, "\xff\xff"},
        {"negative string count", 8, "\xfe\xff"},
        {"string count past the end", 8, "\xff\x7f"},
        {"table past the end", 10, std::string("\x00\x10", 2)},
        {"names without NUL", names_end - 1, "x"},
        {"string offset past the table", strings_at + setaf * 2, std::string{static_cast<char>(table_size), '\0'}},
        {"last string without NUL", valid.size() - 1, "x"},
    };
    for (const auto& c : cases) {
        std::string bytes = valid;
        // Overwrites in place with as many bytes as it removes, so the file's length stays the
        // same and only the edited field can cause the rejection.
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_FALSE(runner::read_terminal_description(bytes)) << c.what;
    }

    // What follows the standard part (user-defined capabilities) is not needed.
    EXPECT_EQ(runner::read_terminal_description(valid + "\x03\x00garbage"), runner::read_terminal_description(valid));
}

TEST(TerminfoLookup, DirectoriesInSearchOrder) {
    const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                             "/boot/system/data/terminfo"};
    // Takes front by value so that it can be extended and returned while the shared system list
    // stays untouched.
    const auto with = [](std::vector<std::string> front, const std::vector<std::string>& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // TERMINFO comes first whenever it is set. TERMINFO_DIRS, even when empty, replaces both the
    // home directory and the system list, and each empty entry in it means /usr/share/terminfo:
    // "/a::/b:" gives /a, that directory, /b, and that directory again. An empty HOME counts as
    // none.
    const Case cases[] = {
        {{}, system},
        {{{"HOME", "/h"}}, with({"/h/.terminfo"}, system)},
        {{{"HOME", "/h/"}, {"TERMINFO", "/t"}}, with({"/t", "/h/.terminfo"}, system)},
        {{{"HOME", ""}}, system},
        {{{"HOME", "/h"}, {"TERMINFO_DIRS", ":/opt/ti"}}, {"/usr/share/terminfo", "/opt/ti"}},
        {{{"TERMINFO", "/t"}, {"TERMINFO_DIRS", "/a::/b:"}}, {"/t", "/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}},
        {{{"TERMINFO_DIRS", ""}}, {"/usr/share/terminfo"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::terminfo_directories(environment(c.env)), c.expected);
    }
}

TEST(TerminfoLookup, FirstUsableFileWins) {
    // Negative, so that neither marker can be mistaken for the colour counts 1 to 4 that tell the
    // files apart.
    constexpr int malformed = -1;
    constexpr int directory = -2;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> files;  // path under the scratch directory, colors marker
        std::map<std::string, std::string> env;          // "@" stands for the scratch directory
        std::optional<int> expected;
    };
    // The file name's directory is either the first letter, "z", or that letter's code in hex,
    // "7a". Both are tried in one root before the next root, and an unusable file does not end the
    // search.
    const Case cases[] = {
        {"TERMINFO before TERMINFO_DIRS",
         {{"one/z/zterm", 1}, {"two/z/zterm", 2}},
         {{"TERMINFO", "@/one"}, {"TERMINFO_DIRS", "@/two"}},
         1},
        {"TERMINFO_DIRS in order, missing directories skipped",
         {{"two/z/zterm", 2}, {"three/z/zterm", 3}},
         {{"TERMINFO_DIRS", "@/missing:@/three:@/two"}},
         3},
        {"hex-named directory", {{"two/7a/zterm", 2}}, {{"TERMINFO_DIRS", "@/two"}}, 2},
        {"letter before hex", {{"two/z/zterm", 1}, {"two/7a/zterm", 2}}, {{"TERMINFO_DIRS", "@/two"}}, 1},
        {"malformed file passed over for the hex one",
         {{"two/z/zterm", malformed}, {"two/7a/zterm", 2}},
         {{"TERMINFO_DIRS", "@/two"}},
         2},
        {"malformed file passed over for the next directory",
         {{"one/z/zterm", malformed}, {"two/z/zterm", 2}},
         {{"TERMINFO", "@/one"}, {"TERMINFO_DIRS", "@/two"}},
         2},
        {"a directory is not a description", {{"two/z/zterm", directory}}, {{"TERMINFO_DIRS", "@/two"}}, std::nullopt},
        {"home without TERMINFO_DIRS", {{"home/.terminfo/z/zterm", 4}}, {{"HOME", "@/home"}}, 4},
        {"home not searched with TERMINFO_DIRS",
         {{"home/.terminfo/z/zterm", 4}},
         {{"HOME", "@/home"}, {"TERMINFO_DIRS", "@/two"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir(listable_parent());
        for (const auto& [path, marker] : c.files) {
            if (marker == directory) {
                fs::create_directories(dir.path() / path);
            } else {
                // The malformed file starts with the legacy magic 1A 01, so it passes the magic
                // check and fails later: its next two bytes, " n", read as a name size of 0x6E20 =
                // 28192, far past its end.
                write_file(dir.path() / path, marker == malformed ? std::string("\x1a\x01 not a description")
                                                                  : compiled_description("zterm", marker, {}));
            }
        }
        std::map<std::string, std::string> env;
        // Copies each pair because the value is edited in place and the cases are const.
        for (auto [name, value] : c.env) {
            // Replaces one "@" per round and searches again from the front, so
            // "@/missing:@/three:@/two" takes three rounds. The inserted path must not contain "@"
            // itself, or the loop would not end.
            for (std::size_t at; (at = value.find('@')) != std::string::npos;) value.replace(at, 1, list_entry(dir.path()));
            env[name] = value;
        }
        const auto found = runner::find_terminal_description("zterm", environment(env));
        EXPECT_EQ(found ? found->colors : std::nullopt, c.expected);
    }
}

TEST(TerminfoLookup, NamesThatWouldLeaveTheDirectoryAreRejected) {
    ScratchDirectory dir;
    // A valid description, so a lookup that reached it would succeed and the test would notice.
    write_file(dir.path() / "elsewhere" / "t", compiled_description("t", 8, {}));
    // The directory has to exist for "..": joined as ti/./../elsewhere/t, the second name would
    // otherwise lead to the real file only on systems that resolve ".." without looking.
    fs::create_directories(dir.path() / "ti");
    const auto env = environment({{"TERMINFO", (dir.path() / "ti").string()}, {"TERMINFO_DIRS", ""}});
    for (const std::string& name : {(dir.path() / "elsewhere" / "t").string(), std::string("../elsewhere/t"),
                                   std::string("..\\elsewhere\\t"), std::string()}) {
        EXPECT_FALSE(runner::find_terminal_description(name, env)) << name;
    }
}

TEST(TerminfoLookup, BuiltInDescriptionIsTheLastResortUnderMintty) {
    ScratchDirectory dir(listable_parent());
    // Five colours, to tell this file from the built-in description's eight.
    write_file(dir.path() / "z" / "zterm", compiled_description("zterm", 5, {}));
    const TerminalDescription builtin{8, "\x1b[3%p1%dm", "\x1b[4%p1%dm", "\x1b[0m", std::nullopt, std::nullopt};
    EXPECT_EQ(runner::builtin_terminal_description(), builtin);
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<TerminalDescription> expected;
    };
    // The built-in description is expected only when TERM is set, no file matches it and MSYSCON
    // is exactly "mintty.exe". The last case shows that a file found for TERM wins over it.
    const Case cases[] = {
        {{{"TERM", "nosuch"}, {"MSYSCON", "mintty.exe"}}, builtin},
        {{{"TERM", "nosuch"}, {"MSYSCON", "mintty"}}, std::nullopt},
        {{{"TERM", "nosuch"}}, std::nullopt},
        {{{"MSYSCON", "mintty.exe"}}, std::nullopt},  // no TERM: the console is used
        {{{"TERM", "zterm"}, {"MSYSCON", "mintty.exe"}}, runner::read_terminal_description(compiled_description("zterm", 5, {}))},
    };
    // Copied, not referenced, so that TERMINFO_DIRS can be added; it keeps the home directory out
    // of the search.
    for (auto c : cases) {
        c.env["TERMINFO_DIRS"] = list_entry(dir.path());
        EXPECT_EQ(runner::terminal_description_from_environment(environment(c.env)), c.expected);
    }
}

}  // namespace
