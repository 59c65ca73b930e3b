// The parameter language and the colour sequences of descriptions, checked
// against tput where it can show them.
#include <gtest/gtest.h>

#include "colour_fixture.hpp"
#include "runner/colour/colour.hpp"
#include "runner/colour/terminfo_parameters.hpp"
#include "runner/colour/terminfo_search.hpp"

namespace {

using namespace colour_test;

// Every call gets new variables, so nothing stored by one expansion can reach another. A test of
// lasting variables has to call expand_parameters with its own object instead.
std::optional<std::string> expand(std::string_view text, std::vector<std::int32_t> parameters = {}) {
    runner::TerminfoVariables variables;
    return runner::expand_parameters(text, parameters, variables);
}

std::vector<std::string> texts(const std::vector<std::int32_t>& numbers) {
    std::vector<std::string> out;
    for (const auto n : numbers) out.push_back(std::to_string(n));
    return out;
}

// Strings written so that their terminfo source form is the string itself
// (no backslash, caret or comma).
TEST(TerminfoExpand, AgreesWithTput) {
    // Every string is compiled by tic as a capability of one made-up terminal, then expanded by
    // both tput and expand_parameters with the same numbers. The expected text therefore comes
    // from the tools and not from this table.
    SKIP_WITHOUT_TERMINFO_TOOLS();
    struct Case {
        std::string text;
        std::vector<std::vector<std::int32_t>> parameter_sets;
    };
    // The inner lists are parameter sets, each a separate comparison. In the string that starts
    // with "[%?%p1%{8}", 3 is below 8 and gives "[33m", 12 is below 16 and gives "[94m" from 12 -
    // 8, and 200 falls through to "[38;5;200m". The set {7, 0} puts a zero divisor under both
    // division and remainder.
    const std::vector<Case> cases = {
        {"%p1%d|%p9%d", {{5}, {-5}}},
        {"[%p1%3d][%p1%:-3d][%p1%03d][%p1%.2d][%p1%3.2d][%p1%.0d][%p1% d]", {{5}, {-5}, {0}}},
        {"[%p1%x][%p1%X][%p1%o][%p1%#x][%p1%#X][%p1%#o][%p1%:-6x][%p1%#06x]", {{255}, {-1}, {0}}},
        {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", {{17, 5}, {-17, 5}, {7, 0}}},
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d %p1%!%d", {{12, 10}, {0, 0}}},
        {"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d%p1%p2%A%d%p1%p2%O%d", {{3, 3}, {2, 5}, {0, 4}}},
        {"%p1%{1000}%+%d %p1%'A'%+%c %p1%{2147483647}%+%d %{99999999999}%d", {{1}}},
        {"%p1%c%p2%c", {{72, 105}, {321, 32}}},
        {"%i%p1%d;%p2%d", {{1, 2}}},
        {"%p1%Pa%p2%PZ%ga%gZ%+%d", {{3, 4}}},
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%t%?%p2%tyes%eno%;%eother%;!",
         {{1, 0}, {2, 0}, {3, 1}, {3, 0}, {9, 0}}},
        {"%?%p1%t%p1%d%;.%p1%d%e%p1%d%;%p1%d", {{0}, {4}}},
        {"[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {{3}, {12}, {200}}},
        {"%%%p1%d%%", {{5}}},
        {"%p1%da$<5>b$<x>c$<1.5*/>d$<.5>$<>e$<5", {{1}}},
    };
    std::string source = "tpl|parameter language,\n";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Names run zza, zzb and so on by table index, which stays within the letters for up to 26
        // cases. The same index finds the name again when tput is asked for the capability.
        names.push_back("zz" + std::string(1, static_cast<char>('a' + i)));
        source += "\t" + names.back() + "=" + cases[i].text + ",\n";
    }
    ScratchDirectory dir;
    ASSERT_NO_FATAL_FAILURE(tic(dir.path(), source));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const auto& parameters : cases[i].parameter_sets) {
            SCOPED_TRACE(cases[i].text + " with " + testing::PrintToString(parameters));
            auto arguments = texts(parameters);
            // tput takes the capability name first and its parameters after it.
            arguments.insert(arguments.begin(), names[i]);
            const auto ours = expand(cases[i].text, parameters);
            // Stops here on a failed expansion, because the next line dereferences the optional.
            ASSERT_TRUE(ours);
            // Expansion leaves padding marks such as $<5> in the text, whereas tput handles them
            // while printing, so they are taken out before the comparison.
            EXPECT_EQ(runner::without_padding(*ours), tput(dir.str(), "tpl", arguments));
        }
    }
}

TEST(TerminfoExpand, MalformedStringsExpandToNothing) {
    // One bad spot voids the whole expansion, including the literal text before it, as "ab%"
    // shows. Operators that find too few values on the stack count as malformed too: "%p1%+"
    // pushes one value where two are needed. In the last string the parameter is 0, so the branch
    // holding %z is not taken, yet it still makes the string invalid.
    for (const char* text : {"%", "ab%", "%z", "%p", "%p0", "%Pa", "%P1", "%g", "%g!", "%{12", "%{}", "%{1a}",
                             "%'a", "%'ab'", "%+", "%p1%+", "%d", "%c", "%t", "%!", "%p1%s", "%p1%l", "%p1%5c",
                             "%p1%1001d", "%p1%.1001d", "%p1%:", "%p1%3", "%?%p1%t%z%;ok"}) {
        EXPECT_EQ(expand(text, {0}), std::nullopt) << text;
    }
}

TEST(TerminfoExpand, CasesTputCannotShow) {
    // Without parameters every parameter is 0: how sgr resets all attributes.
    EXPECT_EQ(expand("\x1b[0%?%p1%p6%|%t;1%;%?%p2%t;4%;m%?%p9%t\x0e%e\x0f%;"), "\x1b[0m\x0f");
    // %c writes the low byte of its value: 0 gives a NUL and 256 + 'A' gives A. The expected
    // string needs its explicit length because the literal would otherwise end at the NUL.
    EXPECT_EQ(expand("%p1%c%p2%c", {0, 256 + 'A'}), std::string("\0A", 2));
    // Parameters beyond those the string uses are ignored and do no harm.
    EXPECT_EQ(expand("%p1%d%p2%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "12");
    EXPECT_EQ(expand("%p1%{-1}%d"), std::nullopt);  // constants are unsigned digits
    // Constants wrap modulo 2^32 up to 64 bits; past them they are no number.
    EXPECT_EQ(expand("%{18446744073709551615}%d"), "-1");
    // This is 2^64, one more than the largest constant accepted above.
    EXPECT_EQ(expand("%{18446744073709551616}%d"), std::nullopt);

    // Static variables last from one expansion to the next; dynamic ones do not.
    runner::TerminfoVariables variables;
    EXPECT_EQ(runner::expand_parameters("%{5}%PA%{6}%Pa", {}, variables), "");
    // Must follow the line above and share its variables object: A still holds the 5 stored there,
    // while a starts again at 0, hence "50".
    EXPECT_EQ(runner::expand_parameters("%gA%d%ga%d", {}, variables), "50");

    // The documented + flag (tput prints nothing for it).
    EXPECT_EQ(expand("%p1%:+d|%p2%:+ 4d|%p2%:-+5d|", {5, -5}), "+5|  -5|-5   |");
}

// Looks for the file under the directory named after the terminal's first letter, such as x/xterm,
// and returns the first root that has it. The error_code overload makes a missing or unreadable
// root count as not found instead of throwing.
std::optional<std::string> installed_in(const std::string& term) {
    for (const char* root : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
        std::error_code error;
        if (fs::is_regular_file(fs::path(root) / term.substr(0, 1) / term, error)) return root;
    }
    return std::nullopt;
}

TEST(TerminalColours, InstalledDescriptionsAgreeWithTput) {
    SKIP_WITHOUT_TERMINFO_TOOLS();
    struct Case {
        const char* term;
        std::int32_t colour;
        std::vector<std::string> tput_foreground;  // empty: nothing is written
        const char* tput_reset;                    // nullptr: nothing is written
    };
    // On a terminal with eight colours a bright colour is written as its plain one, 8 lower: 9
    // becomes 1 and 15 becomes 7. With 256 colours the number is used as it is. A terminal without
    // colours, such as vt100, still writes its reset.
    const Case cases[] = {
        {"xterm", 1, {"setaf", "1"}, "sgr0"},
        {"xterm", 9, {"setaf", "1"}, "sgr0"},
        {"xterm", 15, {"setaf", "7"}, "sgr0"},
        {"xterm-256color", 9, {"setaf", "9"}, "sgr0"},
        {"xterm-256color", 200, {"setaf", "200"}, "sgr0"},
        {"linux", 11, {"setaf", "3"}, "sgr0"},
        {"screen-256color", 14, {"setaf", "14"}, "sgr0"},
        {"vt100", 1, {}, "sgr0"},
        {"dumb", 1, {}, nullptr},
    };
    std::size_t checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " colour " + std::to_string(c.colour));
        const auto root = installed_in(c.term);
        if (!root) continue;
        // The search is pointed at the root where the file was found, and tput gets the same root
        // below, so both read the same description.
        const auto description = runner::find_terminal_description(c.term, environment({{"TERMINFO_DIRS", *root}}));
        ASSERT_TRUE(description);
        runner::TerminalColours colours(*description);
        EXPECT_EQ(colours.foreground(c.colour), c.tput_foreground.empty() ? "" : tput(*root, c.term, c.tput_foreground));
        EXPECT_EQ(colours.reset(), c.tput_reset ? tput(*root, c.term, {c.tput_reset}) : "");
        ++checked;
    }
    // A missing description is passed over in the loop, so without this check a machine that has
    // none of them would report a pass with nothing compared.
    if (checked == 0) GTEST_SKIP() << "none of the descriptions is installed";
}

TEST(TerminalColours, ResetFallsBackFromSgr0ToSgrToOp) {
    SKIP_WITHOUT_TERMINFO_TOOLS();
    struct Case {
        const char* name;
        const char* capabilities;
        std::int32_t colour;
        std::vector<std::string> tput_foreground;
        std::vector<std::string> tput_reset;
    };
    // Each description leaves out one more source of the reset. The first has both sgr0 and op,
    // and sgr0 wins; the second has sgr and op, and sgr is used with nine zeros; the third has op
    // alone; the last has none and writes nothing. With 16 colours, colour 9 is not lowered to 1.
    const Case cases[] = {
        // setaf without setab: no colours, but the reset is still written.
        {"fgonly", "colors#8, setaf=\\E[3%p1%dm, sgr0=\\E[0m$<2>, op=\\E[39m", 2, {}, {"sgr0"}},
        {"sgronly", "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, op=\\E[39m,\n\t"
                    "sgr=\\E[0%?%p1%p6%|%t;1%;%?%p2%t;4%;m%?%p9%t^N%e^O%;",
         9, {"setaf", "1"}, {"sgr", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
        {"oponly", "colors#16, setaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m, setab=\\E[4%p1%dm, op=\\E[39;49m",
         9, {"setaf", "9"}, {"op"}},
        {"nothing", "colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm", 3, {"setaf", "3"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        ASSERT_NO_FATAL_FAILURE(tic(dir.path(), std::string(c.name) + "|test,\n\t" + c.capabilities + ",\n"));
        const auto description = runner::find_terminal_description(c.name, environment({{"TERMINFO", dir.str()}}));
        ASSERT_TRUE(description);
        runner::TerminalColours colours(*description);
        EXPECT_EQ(colours.foreground(c.colour), c.tput_foreground.empty() ? "" : tput(dir.str(), c.name, c.tput_foreground));
        EXPECT_EQ(colours.reset(), c.tput_reset.empty() ? "" : tput(dir.str(), c.name, c.tput_reset));
    }
}

// Needs no tools or files. Colour 9 comes out as 1, the same lowering by 8 as on an eight-colour
// terminal, and 16 lies outside the range and gives an empty string.
TEST(TerminalColours, BuiltInDescriptionWritesAnsiSequences) {
    runner::TerminalColours colours(runner::builtin_terminal_description());
    EXPECT_EQ(colours.foreground(2), "\x1b[32m");
    EXPECT_EQ(colours.foreground(9), "\x1b[31m");
    EXPECT_EQ(colours.foreground(16), "");
    EXPECT_EQ(colours.reset(), "\x1b[0m");
}

}  // namespace
