#pragma once
/// The command-line options: one table, by which the parser reads the command
/// line and from which the help text describes it.

#include <array>
#include <cstddef>
#include <string_view>

namespace runner {

enum class OptionKind { Flag, Value, Repeatable };

/// The options by their row in option_table. The order is that of the help
/// text; when an option is given twice, the first in this order is reported.
enum class Option : std::size_t {
    IncludeIgnored, Ignored, ForceRunInProcess, ExcludeShouldPanic, Test, Bench, List, FailFast, Help, Logfile,
    NoCapture, TestThreads, Skip, Quiet, Exact, Color, Format, ShowOutput, Z, ReportTime, EnsureTime, Shuffle,
    ShuffleSeed, NoCaptureAlias,
};

constexpr std::size_t option_count = static_cast<std::size_t>(Option::NoCaptureAlias) + 1;

constexpr std::size_t row_of(Option option) noexcept { return static_cast<std::size_t>(option); }

struct OptionSpec {
    Option id;                     ///< the row's own Option: checked below to equal its position
    char short_name;               ///< '\0' when the option has none
    std::string_view long_name;    ///< empty when the option has none
    OptionKind kind;
    std::string_view hint;         ///< the help text's argument hint of a value option
    std::string_view description;  ///< the help text; empty for an alias it leaves out
};

inline constexpr std::array<OptionSpec, option_count> option_table{{
    {Option::IncludeIgnored, '\0', "include-ignored", OptionKind::Flag, "", "Run ignored and not ignored tests"},
    {Option::Ignored, '\0', "ignored", OptionKind::Flag, "", "Run only ignored tests"},
    {Option::ForceRunInProcess, '\0', "force-run-in-process", OptionKind::Flag, "",
     "Forces tests to run in-process when panic=abort"},
    {Option::ExcludeShouldPanic, '\0', "exclude-should-panic", OptionKind::Flag, "",
     "Excludes tests marked as should_panic"},
    {Option::Test, '\0', "test", OptionKind::Flag, "", "Run tests and not benchmarks"},
    {Option::Bench, '\0', "bench", OptionKind::Flag, "", "Run benchmarks instead of tests"},
    {Option::List, '\0', "list", OptionKind::Flag, "", "List all tests and benchmarks"},
    {Option::FailFast, '\0', "fail-fast", OptionKind::Flag, "", "Don't start new tests after the first failure"},
    {Option::Help, 'h', "help", OptionKind::Flag, "", "Display this message"},
    {Option::Logfile, '\0', "logfile", OptionKind::Value, "PATH", "Write logs to the specified file (deprecated)"},
    {Option::NoCapture, '\0', "no-capture", OptionKind::Flag, "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {Option::TestThreads, '\0', "test-threads", OptionKind::Value, "n_threads",
     "Number of threads used for running tests in parallel"},
    {Option::Skip, '\0', "skip", OptionKind::Repeatable, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {Option::Quiet, 'q', "quiet", OptionKind::Flag, "",
     "Display one character per test instead of one line.\nAlias to --format=terse"},
    {Option::Exact, '\0', "exact", OptionKind::Flag, "", "Exactly match filters rather than by substring"},
    {Option::Color, '\0', "color", OptionKind::Value, "auto|always|never",
     "Configure coloring of output:\n"
     "auto = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never = never colorize output;\n"},
    // The help text adds the hint and a line per format from the report-format table.
    {Option::Format, '\0', "format", OptionKind::Value, "", "Configure formatting of output:"},
    {Option::ShowOutput, '\0', "show-output", OptionKind::Flag, "", "Show captured stdout of successful tests"},
    {Option::Z, 'Z', "", OptionKind::Value, "unstable-options",
     "Enable nightly-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {Option::ReportTime, '\0', "report-time", OptionKind::Flag, "",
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
    {Option::EnsureTime, '\0', "ensure-time", OptionKind::Flag, "",
     "Treat excess of the test execution time limit as error.\n"
     "Threshold values for this option can be configured via\n"
     "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
     "`TEST_TIME_DOCTEST` environment variables.\n"
     "Expected format of environment variable is\n"
     "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    {Option::Shuffle, '\0', "shuffle", OptionKind::Flag, "", "Run tests in random order"},
    {Option::ShuffleSeed, '\0', "shuffle-seed", OptionKind::Value, "SEED",
     "Run tests in random order; seed the random number generator with SEED"},
    // An accepted spelling of --no-capture, left out of the help text.
    {Option::NoCaptureAlias, '\0', "nocapture", OptionKind::Flag, "", ""},
}};

// Each row sits at the position of its own id, so that a row can be found by
// its Option and every Option has exactly one row.
constexpr bool rows_in_id_order() {
    for (std::size_t row = 0; row < option_table.size(); ++row) {
        if (row_of(option_table[row].id) != row) return false;
    }
    return true;
}
static_assert(rows_in_id_order(), "option_table: row i must carry the Option whose value is i");

constexpr const OptionSpec& spec_of(Option option) noexcept { return option_table[row_of(option)]; }

}  // namespace runner
