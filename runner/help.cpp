/*
 * Builds the help text as one string: a usage line naming the program, a two-column list of
 * options, and a fixed closing text. The options come from a single constant table. Each entry
 * becomes a block with the names and argument hint on the left and the description on the right,
 * split into lines, wrapped to a fixed width and indented to a common column. Nothing is printed
 * here and no mutable state is kept; the caller decides where the string goes.
 */
#include "help.hpp"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace runner {

namespace {

// One block of the option table: the options in their order on the command
// line, --nocapture left out on purpose (it is an accepted alias only).
struct OptionHelp {
    char short_name;             // '\0' when the option has none
    std::string_view long_name;  // empty when the option has none
    std::string_view hint;       // argument hint of a value option
    // A line break in here is a hard one: the text on either side is wrapped separately and never
    // joined into one row.
    std::string_view description;
};

// Table order is display order. Keep the array's extent in step with the entries: one entry too
// many fails to compile, but one too few leaves a value-initialised option at the end, which would
// show up as a line of nothing but spaces.
constexpr std::array<OptionHelp, 23> option_help{{
    {'\0', "include-ignored", "", "Run ignored and not ignored tests"},
    {'\0', "ignored", "", "Run only ignored tests"},
    {'\0', "force-run-in-process", "", "Forces tests to run in-process when panic=abort"},
    {'\0', "exclude-should-panic", "", "Excludes tests marked as should_panic"},
    {'\0', "test", "", "Run tests and not benchmarks"},
    {'\0', "bench", "", "Run benchmarks instead of tests"},
    {'\0', "list", "", "List all tests and benchmarks"},
    {'\0', "fail-fast", "", "Don't start new tests after the first failure"},
    {'h', "help", "", "Display this message"},
    {'\0', "logfile", "PATH", "Write logs to the specified file (deprecated)"},
    {'\0', "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly"},
    {'\0', "test-threads", "n_threads", "Number of threads used for running tests in parallel"},
    {'\0', "skip", "FILTER", "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {'q', "quiet", "", "Display one character per test instead of one line.\nAlias to --format=terse"},
    {'\0', "exact", "", "Exactly match filters rather than by substring"},
    {'\0', "color", "auto|always|never",
     "Configure coloring of output:\n"
     "auto = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never = never colorize output;\n"},
    {'\0', "format", "pretty|terse|json|junit",
     "Configure formatting of output:\n"
     "pretty = Print verbose output;\n"
     "terse = Display one character per test;\n"
     "json = Output a json document;\n"
     "junit = Output a JUnit document"},
    {'\0', "show-output", "", "Show captured stdout of successful tests"},
    {'Z', "", "unstable-options",
     "Enable nightly-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {'\0', "report-time", "",
     "Show execution time of each test.\n"
     "Threshold values for colorized output can be configured via\n"
     "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
     "`TEST_TIME_DOCTEST` environment variables.\n"
     "Expected format of environment variable is\n"
     "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g.\n"
     "`500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "Not available for --format=terse"},
    {'\0', "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "Threshold values for this option can be configured via\n"
     "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
     "`TEST_TIME_DOCTEST` environment variables.\n"
     "Expected format of environment variable is\n"
     "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    {'\0', "shuffle", "", "Run tests in random order"},
    {'\0', "shuffle-seed", "SEED", "Run tests in random order; seed the random number generator with SEED"},
}};

// Width of the left column, and so the indent of every description row.
constexpr std::size_t description_column = 24;
// Counts the description alone; with the indent before it, a full row ends at column 24 + 54 = 78.
constexpr std::size_t row_width = 54;

// Begins with two line breaks because help_text has by then ended the last option's line, so
// exactly two blank lines separate the options from this text.
constexpr std::string_view after_options =
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    A function in the test source becomes part of the suite through a mark\n"
    "    placed on its definition:\n"
    "\n"
    "    test         - The function is a test. It takes no arguments.\n"
    "    bench        - The function is a benchmark. It takes the benchmark\n"
    "                   handle as its one argument.\n"
    "    should_panic - The test passes only when it fails. The mark may name\n"
    "                   a text; the failure message must then contain it.\n"
    "    ignore       - The test is skipped in normal runs. Run such tests\n"
    "                   with --ignored or --include-ignored.\n";

bool is_space(char c) {
    // The cast matters: std::isspace is undefined for negative values other than EOF, which a
    // plain char can hold for non-ASCII bytes.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The result is a view into the caller's text, so it lives only as long as that text; input that
// is all whitespace gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The description's lines, each filled greedily into rows of at most
// row_width characters.
std::vector<std::string> fill_rows(std::string_view description) {
    std::vector<std::string> rows;
    description = trim(description);
    while (true) {
        const auto line_end = description.find('\n');
        // On the last line line_end is npos, and substr then takes all that remains.
        std::string_view line = description.substr(0, line_end);
        std::string row;
        while (true) {
            while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
            // Past this check the line starts with a non-space character, so the word below has at
            // least one character and every turn shortens the line.
            if (line.empty()) break;
            std::size_t length = 0;
            while (length < line.size() && !is_space(line[length])) ++length;
            const std::string_view word = line.substr(0, length);
            line.remove_prefix(length);
            // The 1 is the joining space. For --no-capture the row "don't capture stdout/stderr of
            // each task, allow" has 47 characters, and "printing" would make it 47 + 1 + 8 = 56,
            // over 54, so that word starts a new row. The test for an empty row lets a word longer
            // than the width stand alone, uncut, without an empty row before it.
            if (!row.empty() && row.size() + 1 + word.size() > row_width) {
                rows.push_back(std::move(row));
                // A moved-from string has an unspecified value, so it is cleared before it is
                // filled again.
                row.clear();
            }
            if (!row.empty()) row += ' ';
            row += word;
        }
        // A line without words adds no row, so blank lines in a description vanish.
        if (!row.empty()) rows.push_back(std::move(row));
        if (line_end == std::string_view::npos) break;
        description.remove_prefix(line_end + 1);
    }
    return rows;
}

// Returns the block without a final line break; help_text puts the breaks between blocks.
std::string option_block(const OptionHelp& option) {
    std::string block = "    ";
    if (option.short_name != '\0') {
        block += '-';
        block += option.short_name;
        // "-h, " is four characters wide, the same as the blanks used when there is no short name,
        // so long names line up at column 8. With no long name to follow, as for -Z, a single
        // space leads straight to the hint.
        block += option.long_name.empty() ? " " : ", ";
    } else {
        block += "    ";
    }
    if (!option.long_name.empty()) {
        block += "--";
        block += option.long_name;
        block += ' ';
    }
    block += option.hint;
    // The comparison is strict so that at least one space parts the columns. "-Z unstable-options"
    // ends at 4 + 3 + 16 = 23 and is padded by one; "--include-ignored " ends at 8 + 18 = 26, so
    // its description starts on the next line, at the same column.
    if (block.size() < description_column) {
        block.append(description_column - block.size(), ' ');
    } else {
        block += '\n';
        block.append(description_column, ' ');
    }
    const auto rows = fill_rows(option.description);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row continues the line already padded above; only later rows need their own
        // break and indent.
        if (i > 0) {
            block += '\n';
            block.append(description_column, ' ');
        }
        block += rows[i];
    }
    return block;
}

}  // namespace

// The program name is inserted exactly as given.
std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    for (std::size_t i = 0; i < option_help.size(); ++i) {
        if (i > 0) text += '\n';
        text += option_block(option_help[i]);
    }
    text += '\n';
    text += after_options;
    return text;
}

}  // namespace runner
