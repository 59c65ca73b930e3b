/*
 * Builds the help text: a usage line, one block for each described option, and a fixed closing
 * text. Each block starts with the option's names and hint, and its description is wrapped into
 * rows that begin at a common column. The --format block is put together from the list of report
 * formats, so a format added there appears in the help by itself.
 */
#include "runner/settings/help.hpp"

#include <cctype>
#include <string>
#include <vector>

#include "runner/console/report_formats.hpp"
#include "runner/settings/option_table.hpp"

namespace runner {

namespace {

// Counted from the start of the line. A full row therefore ends at column 78, 24 of indent and 54
// of text.
constexpr std::size_t description_column = 24;
constexpr std::size_t row_width = 54;

// Appended as it stands, without going through fill_rows, so its line breaks have to be set by
// hand.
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
    // The cast is needed because isspace is undefined for negative values other than EOF, which a
    // plain char can hold for bytes beyond ASCII.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The description's lines, each filled greedily into rows of at most
// row_width characters.
std::vector<std::string> fill_rows(std::string_view description) {
    // Line breaks in the description are kept, while runs of spaces within a line shrink to one.
    // An empty description gives no rows.
    std::vector<std::string> rows;
    description = trim(description);
    while (true) {
        const auto line_end = description.find('\n');
        std::string_view line = description.substr(0, line_end);
        std::string row;
        while (true) {
            while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            std::size_t length = 0;
            while (length < line.size() && !is_space(line[length])) ++length;
            const std::string_view word = line.substr(0, length);
            line.remove_prefix(length);
            // The 1 is the space before the word: a row of 50 characters takes a word of 3, which
            // makes 54, but not one of 4. A word longer than a whole row is not split and gets a
            // row of its own.
            if (!row.empty() && row.size() + 1 + word.size() > row_width) {
                rows.push_back(std::move(row));
                // A moved-from string has no promised content, so it is cleared before it is
                // filled again.
                row.clear();
            }
            if (!row.empty()) row += ' ';
            row += word;
        }
        // A blank line in the description leaves the row empty and so adds no row.
        if (!row.empty()) rows.push_back(std::move(row));
        if (line_end == std::string_view::npos) break;
        description.remove_prefix(line_end + 1);
    }
    return rows;
}

std::string option_block(const OptionSpec& option, std::string_view hint, std::string_view description) {
    std::string block = "    ";
    if (option.short_name != '\0') {
        block += '-';
        block += option.short_name;
        block += option.long_name.empty() ? " " : ", ";
    } else {
        // As wide as "-h, ", so that long names line up whether or not there is a short one.
        block += "    ";
    }
    if (!option.long_name.empty()) {
        block += "--";
        block += option.long_name;
        block += ' ';
    }
    block += hint;
    // "-h, --help " after the four leading spaces makes 15 characters, so 9 more are added. At 24
    // or more the description starts on the next line instead, which keeps it from running into
    // the hint.
    if (block.size() < description_column) {
        block.append(description_column - block.size(), ' ');
    } else {
        block += '\n';
        block.append(description_column, ' ');
    }
    const auto rows = fill_rows(description);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row follows the names directly; each later one needs its own line break and
        // indent.
        if (i > 0) {
            block += '\n';
            block.append(description_column, ' ');
        }
        block += rows[i];
    }
    return block;
}

// The --format block: the report formats as its hint, and a line for each.
std::string format_block(const OptionSpec& option) {
    std::string hint;
    std::string description(option.description);
    for (const ReportFormatEntry& format : report_formats()) {
        if (!hint.empty()) {
            hint += '|';
            // The semicolon closes the entry before, so the last one has none. Formats "a" and "b"
            // give the hint "a|b" and the lines "a = ...;" and "b = ...". The line breaks survive
            // because fill_rows keeps them.
            description += ';';
        }
        hint += format.name;
        description += '\n';
        description += format.name;
        description += " = ";
        description += format.description;
    }
    return option_block(option, hint, description);
}

}  // namespace

std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    bool first = true;
    for (const OptionSpec& option : option_table) {
        if (option.description.empty()) continue;  // an alias
        // Blocks carry no line break at their end, so one goes before each block but the first.
        if (!first) text += '\n';
        first = false;
        const bool is_format = option.id == Option::Format;
        text += is_format ? format_block(option) : option_block(option, option.hint, option.description);
    }
    // Ends the last option's row; the two line breaks that open the closing text then show as two
    // blank lines.
    text += '\n';
    text += after_options;
    return text;
}

}  // namespace runner
