/*
 * Holds the complete help output as one constant and fills in the program name for a given run.
 * The command line test passes the path it starts the demo with and compares the result with the
 * child's whole stdout, so each space, blank line and line break in the constant counts. The text
 * is a raw string: it begins right after the opening parenthesis, without a leading line break,
 * and ends with the line break before the closing delimiter. A change to the runner's options or
 * their wording has to be repeated here by hand, since nothing is derived from the option table.
 */
#pragma once
// The expected help text, kept apart from the code that builds it;
// "{program}" stands for the program as invoked.

#include <string>
#include <string_view>

namespace cli_test {

// Three lines end with a space: those of --include-ignored,
// --force-run-in-process and --exclude-should-panic.
constexpr std::string_view expected_help = R"HELP(Usage: {program} [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Forces tests to run in-process when panic=abort
        --exclude-should-panic 
                        Excludes tests marked as should_panic
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable nightly-only flags:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colorized output can be
                        configured via
                        `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and
                        `TEST_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and
                        `TEST_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    A function in the test source becomes part of the suite through a mark
    placed on its definition:

    test         - The function is a test. It takes no arguments.
    bench        - The function is a benchmark. It takes the benchmark
                   handle as its one argument.
    should_panic - The test passes only when it fails. The mark may name
                   a text; the failure message must then contain it.
    ignore       - The test is skipped in normal runs. Run such tests
                   with --ignored or --include-ignored.
)HELP";

// Returns the help text for `program`, which must be spelled exactly as the child is invoked: a
// full path stays a full path and is not cut down to its file name. With "demo" the first line
// becomes "Usage: demo [OPTIONS] [FILTERS...]". The result owns its characters, so `program` needs
// to live only until the call returns. The function is inline because it is defined in a header
// that several sources may include.
inline std::string expected_help_for(std::string_view program) {
    // Works on a copy, as the constant itself cannot be changed; the conversion from a view to a
    // string has to be written out.
    std::string text(expected_help);
    // Must match the placeholder in the constant character for character, braces included.
    const std::string_view slot = "{program}";
    // Replaces only the first occurrence, which is enough because the placeholder stands once, in
    // the usage line. It is found at offset 7, after "Usage: ", and its 9 characters give way to a
    // name of any length, with the rest of the text shifted to fit. If the placeholder were
    // dropped from the constant, find would return npos and replace would throw std::out_of_range,
    // so the test would fail instead of comparing against text without a program name.
    text.replace(text.find(slot), slot.size(), program);
    return text;
}

}  // namespace cli_test
