// The runner's command line end to end: the demo program run as a child with
// arguments and environment, its whole stdout, stderr and exit status compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "clean_run.hpp"
#include "cli_expected_help.hpp"
#include "demo_test_names.hpp"
#include "platform/process.hpp"
#include "tests/file_contents.hpp"
#include "tests/system_expectations.hpp"

namespace {

namespace fs = std::filesystem;

// One finished child run in the form the rows are compared with: both streams already normalised,
// and a plain integer for the status.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// What truly varies between runs: the main thread's id and the source
// position of a fatal stop, and the run's elapsed time.
std::string normalised(std::string text) {
    // Matches the header of a fatal report up to its line break, so "thread 'main' (4711) panicked
    // at a/b.cpp:12:5:" becomes the fixed form that fatal() builds. The message after it stays
    // untouched and is compared in full.
    static const std::regex report(R"(thread 'main' \(\d+\) panicked at [^\n]*:\d+:\d+:\n)");
    // Exactly two decimals are required: a run that printed "0.1s" would keep its time and fail
    // the comparison.
    static const std::regex elapsed(R"(finished in \d+\.\d\ds)");
    text = std::regex_replace(text, report, "thread 'main' (<tid>) panicked at <pos>:\n");
    return std::regex_replace(text, elapsed, "finished in <t>s");
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the demo with the runner's settings removed first and `env` appended after them. Each value
// here becomes a set variable, even an empty one; this type, unlike runner_test::Environment,
// cannot ask for a removal.
Outcome run_demo(const std::vector<std::string>& args, const Environment& env) {
    runner_test::Environment environment(env.begin(), env.end());
    const auto result = runner_test::run_clean(DEMO_SUITE, args, environment);
    // A run without an exit code becomes -1, which no row expects, so it fails the status
    // comparison.
    return {normalised(result.out), normalised(result.err), result.exit_code.value_or(-1)};
}

// Builds the expected output of --list. One name gives "a_passes: test", a blank line and "1 test,
// 0 benchmarks"; no names give just the count line, without the blank one. `foot` is false for
// quiet listings, which end after the names and are therefore empty when nothing matches.
std::string listing(const std::vector<std::string>& names, bool foot = true) {
    std::string text;
    for (const auto& name : names) text += name + ": test\n";
    if (!foot) return text;
    if (!names.empty()) text += "\n";
    text += std::to_string(names.size()) + (names.size() == 1 ? " test" : " tests") + ", 0 benchmarks\n";
    return text;
}

std::vector<std::string> all_names() { return demo_test::all_but({}); }

// The expected stderr of a run stopped by a bad setting. The placeholders must stay identical to
// those normalised() writes, or no fatal row can match.
std::string fatal(const std::string& message) {
    return "\nthread 'main' (<tid>) panicked at <pos>:\n" + message +
           "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n";
}

// How a run that executes no body reports a demo test: the mode of an
// expected failure (the demo's names say which) and the reason of its one
// ignored record still show.
std::string ignored_line(const std::string& name) {
    // Found by substring, so a demo test whose name contains "expected" must be one that is marked
    // as an expected failure.
    const std::string mode = name.find("expected") != std::string::npos ? " - should panic" : "";
    const std::string reason = name == "p_ignored_with_reason" ? ", not today" : "";
    return "test " + name + mode + " ... ignored" + reason + "\n";
}

// A run in which no test body is executed: every selected test is reported
// ignored (benchmark-only mode, one thread) or nothing is selected.
std::string ignored_run(const std::vector<std::string>& names, std::size_t filtered_out,
                        const std::string& seed = "") {
    // The seed appears in the header only when the run is shuffled; an empty `seed` stands for an
    // unshuffled run.
    std::string text = "\nrunning " + std::to_string(names.size()) + (names.size() == 1 ? " test" : " tests") +
                       (seed.empty() ? "" : " (shuffle seed: " + seed + ")") + "\n";
    for (const auto& name : names) text += ignored_line(name);
    // `names` is both the number of tests run and the number ignored, so `filtered_out` has to be
    // the rest of the demo's 16 tests.
    text += "\ntest result: ok. 0 passed; 0 failed; " + std::to_string(names.size()) + " ignored; 0 measured; " +
            std::to_string(filtered_out) + " filtered out; finished in <t>s\n\n";
    return text;
}

// One command line and what it must produce. `out` and `err` are written in normalised form, with
// <t>, <tid> and <pos> in place of the varying parts.
struct Row {
    std::vector<std::string> args;
    Environment env;
    std::string out;
    std::string err;
    int status;
};

// Makes the runner accept -Z unstable-options. The variable is set but empty, so these rows also
// pin that its presence is enough; other rows set it to "1".
const Environment gate{{"TOOLCHAIN_BOOTSTRAP", ""}};

// `what` brings its own closing quote, because the word after it differs: fail-fast" flag, but
// json" format.
std::string unstable(const std::string& what) {
    return "error: The \"" + what + " is only accepted on the nightly compiler with -Z unstable-options\n";
}

// Runs each row as its own child process. The expectations do not stop the loop, so one run
// reports all failing rows, each labelled with its arguments and variables. The brackets keep an
// empty argument visible as [].
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string shown;
        for (const auto& arg : row.args) shown += " [" + arg + "]";
        for (const auto& [name, value] : row.env) shown += " " + name + "=" + value;
        const Outcome got = run_demo(row.args, row.env);
        EXPECT_EQ(got.out, row.out) << shown;
        EXPECT_EQ(got.err, row.err) << shown;
        EXPECT_EQ(got.status, row.status) << shown;
    }
}

// names_at counts from 1 in listing order, which matches the first letters of the names: 3 is
// c_fails, 16 is p_ignored_with_reason. The rows pin that several filters add up, that the output
// follows listing order and not filter order, that an explicit format overrides --quiet, and that
// an empty filter matches everything as a substring but nothing under --exact.
TEST(DemoCommandLine, Listings) {
    using demo_test::names_at;
    const auto all = all_names();
    check({
        {{"--list"}, {}, listing(all), "", 0},
        {{"--list", "fails"}, {}, listing(names_at({3, 4, 6, 14})), "", 0},
        {{"--list", "--exact", "c_fails"}, {}, listing(names_at({3})), "", 0},
        {{"d_fails_too", "--list", "--exact", "c_fails"}, {}, listing(names_at({3, 4})), "", 0},
        {{"--list", "-q"}, {}, listing(all, false), "", 0},
        {{"--list", "--quiet", "--format=pretty"}, {}, listing(all), "", 0},
        {{"--list", "--skip", "expected"}, {}, listing(demo_test::all_but({9, 10, 11, 12, 13})), "", 0},
        {{"--list", "--ignored"}, {}, listing(names_at({16})), "", 0},
        {{"--list", "--include-ignored", "ignored"}, {}, listing(names_at({16})), "", 0},
        {{"--list", ""}, {}, listing(all), "", 0},
        {{"--list", "--exact", ""}, {}, "0 tests, 0 benchmarks\n", "", 0},
        {{"--list", "-q", "nothing"}, {}, "", "", 0},
        {{"--list", "-Z", "unstable-options", "--shuffle", "--shuffle-seed=7", "slow"}, gate,
         listing(names_at({5, 6})), "", 0},
        {{"--list", "--bench"}, {}, listing(all), "", 0},
        // a listing never reads the thread count
        {{"--list", "a_passes"}, {{"TEST_THREADS", "abc"}}, listing(names_at({1})), "", 0},
    });
}

// Many rows hold two things at once to pin which is handled first. Parse errors, such as an
// unknown or repeated option, win over help; help wins over bad values, so --color=purple beside
// --help is not reported. The clash of --include-ignored and --ignored is in turn reported before
// the bad colour.
TEST(DemoCommandLine, HelpAndOptionErrors) {
    // Built from the same DEMO_SUITE string the child is started with, since the usage line shows
    // the program as invoked.
    const std::string help = cli_test::expected_help_for(DEMO_SUITE);
    check({
        {{"-h"}, {}, help, "", 0},
        {{"--help", "--color=purple", "--test-threads=0"}, {}, help, "", 0},
        {{"--h"}, {}, help, "", 0},
        {{"-h", "--help"}, {}, "", "error: Option 'help' given more than once\n", 101},
        {{"--help", "--frobnicate"}, {}, "", "error: Unrecognized option: 'frobnicate'\n", 101},
        {{"-qx"}, {}, "", "error: Unrecognized option: 'x'\n", 101},
        {{"--exact=yes"}, {}, "", "error: Option 'exact' does not take an argument\n", 101},
        {{"--list", "--skip"}, {}, "", "error: Argument to option 'skip' missing\n", 101},
        {{"--quiet", "-q"}, {}, "", "error: Option 'quiet' given more than once\n", 101},
        {{"-Z", "unstable-options", "--shuffle"}, {}, "",
         "error: the option `Z` is only accepted on the nightly compiler\n", 101},
        {{"-Z", "unstable", "--shuffle"}, gate, "", "error: Unrecognized option to `Z`\n", 101},
        {{"--force-run-in-process"}, {}, "", unstable("force-run-in-process\" flag"), 101},
        {{"--exclude-should-panic"}, {}, "", unstable("exclude-should-panic\" flag"), 101},
        {{"--fail-fast"}, {}, "", unstable("fail-fast\" flag"), 101},
        {{"--report-time"}, {}, "", unstable("report-time\" flag"), 101},
        {{"--ensure-time"}, {}, "", unstable("ensure-time\" flag"), 101},
        {{"--shuffle"}, {{"TEST_SHUFFLE", "1"}}, "", unstable("shuffle\" flag"), 101},
        {{"--shuffle-seed", "7"}, {}, "", unstable("shuffle-seed\" option"), 101},
        {{"-Zunstable-options", "--shuffle-seed", "-1"}, gate, "",
         "error: argument for --shuffle-seed must be a number (error: invalid digit found in string)\n", 101},
        {{"--include-ignored", "--ignored", "--color=purple"}, {}, "",
         "error: the options --include-ignored and --ignored are mutually exclusive\n", 101},
        {{"--test-threads=0"}, {}, "", "error: argument for --test-threads must not be 0\n", 101},
        {{"--test-threads="}, {}, "",
         "error: argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)\n",
         101},
        {{"--test-threads", "99999999999999999999"}, {}, "",
         "error: argument for --test-threads must be a number > 0 (error: number too large to fit in target type)\n",
         101},
        {{"--color", "Always"}, {}, "", "error: argument for --color must be auto, always, or never (was Always)\n", 101},
        {{"--format=json"}, {}, "", unstable("json\" format"), 101},
        {{"--format", "junit"}, {}, "", unstable("junit\" format"), 101},
        {{"--format="}, {}, "", "error: argument for --format must be pretty, terse, json or junit (was )\n", 101},
        // a rejected line writes no warning and creates no log
        {{"--logfile", "never-created.txt", "--color=x"}, {}, "",
         "error: argument for --color must be auto, always, or never (was x)\n", 101},
    });
    // The name is relative, so this check counts on the child sharing the test's working
    // directory.
    EXPECT_FALSE(fs::exists("never-created.txt"));
}

// These stops also exit with 101, but print a panic report instead of an "error:" line. Values are
// not trimmed: "500, 2000" is split at the comma into "500" and " 2000", hence the double space in
// the expected message. TEST_THREADS is read even when the filter "nothing" selects no test.
TEST(DemoCommandLine, FatalSettings) {
    check({
        {{"-Zunstable-options", "--list"}, {{"TOOLCHAIN_BOOTSTRAP", "1"}, {"TEST_SHUFFLE_SEED", "x"}}, "",
         fatal("TEST_SHUFFLE_SEED is `x`, should be a number."), 101},
        {{"nothing"}, {{"TEST_THREADS", "abc"}}, "", fatal("TEST_THREADS is `abc`, should be a positive integer."), 101},
        {{"nothing"}, {{"TEST_THREADS", "0"}}, "", fatal("TEST_THREADS is `0`, should be a positive integer."), 101},
        {{"-Zunstable-options", "--report-time", "--list"}, {{"TOOLCHAIN_BOOTSTRAP", ""}, {"TEST_TIME_UNIT", "500"}},
         "", fatal("Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 500"), 101},
        {{"-Zunstable-options", "--ensure-time", "--list"}, {{"TOOLCHAIN_BOOTSTRAP", ""}, {"TEST_TIME_DOCTEST", "500, 2000"}},
         "", fatal("Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got  2000"), 101},
        {{"-Zunstable-options", "--report-time", "--list"},
         {{"TOOLCHAIN_BOOTSTRAP", ""}, {"TEST_TIME_INTEGRATION", "2000,500"}}, "",
         fatal("Test execution warn time should be less or equal to the critical time"), 101},
        // the fatal stop of TEST_THREADS comes after the deprecation warning
        {{"--logfile", "unused.txt", "nothing"}, {{"TEST_THREADS", "x"}}, "warning: `--logfile` is deprecated",
         fatal("TEST_THREADS is `x`, should be a positive integer."), 101},
        // the variables are not read when their option wins or is absent
        {{"--test-threads=4", "nothing"}, {{"TEST_THREADS", "abc"}}, ignored_run({}, 16), "", 0},
        {{"--list", "a_passes"}, {{"TEST_TIME_UNIT", "garbage"}, {"TEST_SHUFFLE_SEED", "x"}},
         listing({"a_passes"}), "", 0},
    });
}

// The shuffled orders were computed by a SipHash-1-3 written apart from the
// runner's (see cli_shuffle_test.cpp).
TEST(DemoCommandLine, RunsWithoutExecutingBodies) {
    using demo_test::names_at;
    // The listing order, which an unshuffled run on one thread must follow.
    const auto all = all_names();
    // After "--", --list is a filter that matches no name, so all 16 tests are filtered out. The
    // other rows use one thread, because report order would otherwise depend on scheduling.
    // TEST_SHUFFLE_SEED shuffles even beside TEST_SHUFFLE=0, giving 4 selected and 12 filtered
    // out, but without -Z neither variable has an effect and the header shows no seed.
    check({
        {{"--", "--list"}, {}, ignored_run({}, 16), "", 0},
        {{"--bench", "--test-threads=1"}, {}, ignored_run(all, 0), "", 0},
        {{"--bench", "--test-threads", "1", "-Zunstable-options", "--shuffle-seed=7"}, gate,
         ignored_run(names_at({14, 9, 15, 12, 16, 4, 2, 3, 5, 6, 13, 8, 1, 10, 11, 7}), 0, "7"), "", 0},
        {{"--bench", "--test-threads=1", "-Zunstable-options", "fails"},
         {{"TOOLCHAIN_BOOTSTRAP", ""}, {"TEST_SHUFFLE_SEED", "42"}, {"TEST_SHUFFLE", "0"}},
         ignored_run(names_at({3, 4, 14, 6}), 12, "42"), "", 0},
        {{"--bench", "--test-threads=1", "a_passes"}, {{"TEST_SHUFFLE_SEED", "42"}, {"TEST_SHUFFLE", "1"}},
         ignored_run({"a_passes"}, 15), "", 0},
    });
}

// Gives each log test an empty directory and deletes it afterwards, so a log found there can only
// come from that test.
class DemoLogfile : public ::testing::Test {
protected:
    void SetUp() override {
        // ctest runs the tests of this fixture at the same time: one directory each.
        dir_ = fs::temp_directory_path() /
               ("cli_logfile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(std::random_device{}()));
        // Clears leftovers under the same name, so that the directory starts empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DemoLogfile, ListingWritesTheLogAfterTheWarning) {
    const auto log = (dir_ / "out.txt").string();
    {
        // The inner scope closes this stream before the child starts, so the old text is on disk
        // and the file is no longer held open.
        std::ofstream old(log);
        old << "an older log that is replaced\n";
    }
    // The warning ends without a line break, so the first listed name follows it directly on
    // stdout.
    check({{{"--logfile", log, "--list", "fails"}, {},
            "warning: `--logfile` is deprecated" + listing(demo_test::names_at({3, 4, 6, 14})), "", 0}});
    // The log puts the kind first, "test c_fails" against "c_fails: test" on stdout, and has no
    // count at the end. The old line must be gone, which shows the file is truncated and not
    // appended to.
    EXPECT_EQ(test_files::read_file(log),
              "test c_fails\n"
              "test d_fails_too\n"
              "test f_slow_then_fails\n"
              "test n_fails_during_shutdown\n");
}

TEST_F(DemoLogfile, RunWritesOneLinePerResult) {
    const auto log = (dir_ / "run.txt").string();
    // Two of 16 tests match "slow", which leaves 14 filtered out. This row also covers the
    // --logfile=PATH spelling.
    check({{{"--logfile=" + log, "--bench", "--test-threads=1", "slow"}, {},
            "warning: `--logfile` is deprecated" + ignored_run(demo_test::names_at({5, 6}), 14), "", 0}});
    // Only results reach the log: neither the "running" header nor the summary.
    EXPECT_EQ(test_files::read_file(log), "ignored e_slow\nignored f_slow_then_fails\n");
}

// The warning is already on stdout when opening the log fails, and no name is listed after it. The
// reason is the system's own wording, so it comes from system_expectations instead of a literal.
TEST_F(DemoLogfile, LogInAMissingDirectoryStopsTheListing) {
    const auto log = (dir_ / "missing" / "out.txt").string();
    check({{{"--list", "--logfile", log}, {}, "warning: `--logfile` is deprecated",
            "error: io error when listing tests: " + system_expectations::missing_directory_error() + "\n",
            101}});
    // The runner must not create the missing parent directory on its own.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
