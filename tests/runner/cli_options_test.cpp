// Reading the command line and the environment into run settings.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "runner/settings/options.hpp"

namespace {

using runner::ColourChoice;
using runner::CommandLine;
using runner::IgnoredMode;
using runner::RunOptions;
using Environment = std::map<std::string, std::string>;

// The returned function holds its own copy of the map, so it stays usable after a temporary such
// as the one in reader({}) is gone. A missing name gives an empty EnvironmentValue, while a name
// set to "" gives a value holding an empty string. The tests depend on that difference:
// TEST_NOCAPTURE set to "" turns capturing off, but leaving it out does not.
runner::EnvironmentReader reader(const Environment& env) {
    return [env](const std::string& name) {
        const auto found = env.find(name);
        if (found == env.end()) return runner::EnvironmentValue{};
        return runner::EnvironmentValue(found->second);
    };
}

// Warn comes first and critical second, the same order as in the TEST_TIME_ variables, so a
// swapped pair shows up as a difference.
std::string text(const runner::TimeThresholds& t) {
    return std::to_string(t.warn.count()) + "," + std::to_string(t.critical.count());
}

// The quotes keep empty items visible: no items give [] and one empty item gives ['']. Without
// them, "--skip=" would look the same as no skip at all.
std::string join(const std::vector<std::string>& items) {
    std::string joined = "[";
    for (const auto& item : items) joined += "'" + item + "'";
    return joined + "]";
}

// Every field, so that a row compares the whole settings and catches a
// setting changed by accident.
std::string describe(const RunOptions& o) {
    std::ostringstream out;
    // Both sides of a comparison pass through this text, so a new field of RunOptions has to be
    // added here; otherwise a row cannot notice that it changed. The enums are printed as their
    // numbers, which is enough to tell them apart. The log file is quoted so that an empty path
    // shows as '' and an absent one as a bare dash.
    out << "list=" << o.list_only << " filters=" << join(o.filters) << " exact=" << o.exact
        << " skip=" << join(o.skip) << " ignored=" << static_cast<int>(o.ignored_mode)
        << " run_tests=" << o.run_tests << " run_benchmarks=" << o.run_benchmarks
        << " exclude_should_panic=" << o.exclude_should_panic
        << " fail_fast=" << o.fail_fast << " logfile=" << (o.logfile ? "'" + *o.logfile + "'" : "-")
        << " capture=" << o.capture << " show_output=" << o.show_output
        << " colour=" << static_cast<int>(o.colour) << " format=" << o.format
        << " threads=" << (o.test_threads ? std::to_string(*o.test_threads) : "-") << " shuffle=" << o.shuffle
        << " seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "-");
    // A missing time setting and one with untouched thresholds are different results, so the first
    // prints a dash and the second prints its values in full.
    if (o.time) {
        out << " time(enforce=" << o.time->enforce << " unit=" << text(o.time->unit)
            << " integration=" << text(o.time->integration) << " doc=" << text(o.time->doc_example) << ")";
    } else {
        out << " time=-";
    }
    return out.str();
}

// Flattens the four possible results into one string, so a row needs a single comparison whatever
// comes back. The prefixes keep a wrong option ("error: ") apart from an unusable environment
// setting ("fatal: "), even where the messages are alike. The last branch uses std::get, which
// throws if the result holds some other alternative, so a new kind of result needs its own branch.
std::string describe(const CommandLine& result) {
    if (const auto* parsed = std::get_if<runner::ParsedOptions>(&result)) {
        return std::string(parsed->warn_logfile ? "warn " : "") + describe(parsed->options);
    }
    if (std::holds_alternative<runner::ShowHelp>(result)) return "help";
    if (const auto* error = std::get_if<runner::OptionError>(&result)) return "error: " + error->message;
    return "fatal: " + std::get<runner::FatalSetting>(result).message;
}

// Holds text in exactly the form that describe gives for a CommandLine. The functions below build
// it, and their prefixes must stay equal to the ones used there.
struct Expected {
    std::string text;
};
Expected error(std::string message) { return {"error: " + std::move(message)}; }
Expected fatal(std::string message) { return {"fatal: " + std::move(message)}; }
Expected help() { return {"help"}; }
// Starts from a default RunOptions and applies the change, so a row names just the settings it
// expects to differ while the comparison still covers the rest. Pass true for warn in rows that
// give --logfile, since the parser then also asks for a warning about that option.
Expected parsed(const std::function<void(RunOptions&)>& change, bool warn = false) {
    RunOptions options;
    change(options);
    return {std::string(warn ? "warn " : "") + describe(options)};
}
// The expectation follows the initial values in RunOptions, so changing a default there changes
// what these rows demand.
Expected defaults() {
    return parsed([](RunOptions&) {});
}

// The members are filled by position: arguments, environment, expected result.
struct Row {
    std::vector<std::string> args;  // without the program name
    Environment env;
    Expected expected;
};

// The variable is set to an empty string here and to "1" in gate_and, and both open the gate, so
// its presence counts and not its value. It is only half of the condition: the command line must
// also give -Z unstable-options.
const Environment gate{{"TOOLCHAIN_BOOTSTRAP", ""}};
// Adds the gate variable to a row's own settings. The map is taken by value, so the row's copy can
// be changed and returned.
Environment gate_and(Environment env) {
    env.emplace("TOOLCHAIN_BOOTSTRAP", "1");
    return env;
}

// Real argument lists begin with the program name, so one is put in front. The row with no
// arguments expects no filters, which shows that this first element is not read as one.
std::string run(std::vector<std::string> args, const Environment& env) {
    args.insert(args.begin(), "prog");
    return describe(runner::read_command_line(args, reader(env)));
}

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row. Each
// argument is shown in brackets so that empty ones and those with spaces can be recognised.
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string shown;
        for (const auto& arg : row.args) shown += " [" + arg + "]";
        EXPECT_EQ(run(row.args, row.env), row.expected.text) << "arguments:" << shown;
    }
}

// A lone "-" and an empty string are filters like any other word, and after "--" everything is a
// filter, even "--list". An option that needs a value takes the next argument whatever it looks
// like: "--skip --exact" skips the name "--exact" and leaves exact matching off. In the same way
// "--test-threads -1" reaches the number check and fails there, not as an unknown option.
TEST(ReadCommandLine, ReadsTheArgumentList) {
    // One-letter names work after two dashes as well, so "--q" equals "-q". Giving --bench alone
    // turns the tests off, adding --test turns them back on, and --test alone changes nothing. An
    // explicit --format beats -q, so "-q --format pretty" ends at the defaults. The largest
    // accepted thread count is 18446744073709551615, which is 2^64 - 1. An empty "--logfile="
    // still counts as given, so it sets an empty path and warns.
    check({
        {{}, {}, defaults()},
        {{"native_deliver", "-", ""}, {}, parsed([](RunOptions& o) { o.filters = {"native_deliver", "-", ""}; })},
        {{"--", "--list", "-q"}, {}, parsed([](RunOptions& o) { o.filters = {"--list", "-q"}; })},
        {{"a", "--exact", "b"}, {}, parsed([](RunOptions& o) { o.filters = {"a", "b"}; o.exact = true; })},
        {{"--skip", "--exact"}, {}, parsed([](RunOptions& o) { o.skip = {"--exact"}; })},
        {{"--skip", "a", "--skip=b", "--skip="}, {}, parsed([](RunOptions& o) { o.skip = {"a", "b", ""}; })},
        {{"--q"}, {}, parsed([](RunOptions& o) { o.format = "terse"; })},
        {{"--test-threads", "-1"}, {},
         error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
        {{"--logfile", "out.txt", "--list"}, {},
         parsed([](RunOptions& o) { o.logfile = "out.txt"; o.list_only = true; }, true)},
        {{"--logfile="}, {}, parsed([](RunOptions& o) { o.logfile = ""; }, true)},
        {{"--bench"}, {}, parsed([](RunOptions& o) { o.run_benchmarks = true; o.run_tests = false; })},
        {{"--bench", "--test"}, {}, parsed([](RunOptions& o) { o.run_benchmarks = true; })},
        {{"--test"}, {}, defaults()},
        {{"--include-ignored"}, {}, parsed([](RunOptions& o) { o.ignored_mode = IgnoredMode::Include; })},
        {{"--ignored"}, {}, parsed([](RunOptions& o) { o.ignored_mode = IgnoredMode::Only; })},
        {{"--show-output", "--color", "never"}, {},
         parsed([](RunOptions& o) { o.show_output = true; o.colour = ColourChoice::Never; })},
        {{"--color=always"}, {}, parsed([](RunOptions& o) { o.colour = ColourChoice::Always; })},
        {{"--color=auto"}, {}, defaults()},
        {{"--test-threads=+2"}, {}, parsed([](RunOptions& o) { o.test_threads = 2; })},
        {{"--test-threads", "18446744073709551615"}, {},
         parsed([](RunOptions& o) { o.test_threads = 18446744073709551615ULL; })},
        {{"-q"}, {}, parsed([](RunOptions& o) { o.format = "terse"; })},
        {{"-q", "--format", "pretty"}, {}, defaults()},
        {{"--format=terse"}, {}, parsed([](RunOptions& o) { o.format = "terse"; })},
    });
}

// These errors come from splitting the arguments, before any value has a meaning.
TEST(ReadCommandLine, ReadingErrors) {
    // The reported name is what follows the two dashes up to an equals sign: "--frob=x" gives
    // 'frob', "--=x" gives an empty name and "---list" gives '-list'. Short options are read one
    // character at a time, so "-qx" accepts q and then complains about x. A character of several
    // bytes is reported whole, as the two bytes after "-q" show. A flag refuses even an empty
    // value, as in "--list=", and an option that needs a value fails when it is the last argument.
    check({
        {{"--frobnicate"}, {}, error("Unrecognized option: 'frobnicate'")},
        {{"--frob=x"}, {}, error("Unrecognized option: 'frob'")},
        {{"--=x"}, {}, error("Unrecognized option: ''")},
        {{"---list"}, {}, error("Unrecognized option: '-list'")},
        {{"--x"}, {}, error("Unrecognized option: 'x'")},
        {{"-qx"}, {}, error("Unrecognized option: 'x'")},
        {{"-q\xc3\xa9"}, {}, error("Unrecognized option: '\xc3\xa9'")},
        {{"-v"}, {}, error("Unrecognized option: 'v'")},
        {{"--exact=yes"}, {}, error("Option 'exact' does not take an argument")},
        {{"--list="}, {}, error("Option 'list' does not take an argument")},
        {{"--h=1"}, {}, error("Option 'h' does not take an argument")},
        {{"--skip"}, {}, error("Argument to option 'skip' missing")},
        {{"--list", "--test-threads"}, {}, error("Argument to option 'test-threads' missing")},
        {{"-Z"}, {}, error("Argument to option 'Z' missing")},
        {{"--Z"}, {}, error("Argument to option 'Z' missing")},
        // the first reading error wins, and comes before help and repeats
        {{"--help", "--frobnicate"}, {}, error("Unrecognized option: 'frobnicate'")},
        {{"--list", "--list", "--bogus"}, {}, error("Unrecognized option: 'bogus'")},
        {{"--a", "--b"}, {}, error("Unrecognized option: 'a'")},
    });
}

// The whole line is read before repeats are looked for, so the report follows the parser's table
// and not the order typed: with nocapture repeated first and shuffle second, shuffle is named.
TEST(ReadCommandLine, RepeatedOptionsReportTheFirstInTableOrder) {
    // The short and long spellings count as one option, so "-h --help" is a repeat and is reported
    // under the long name; Z is reported by its letter. The spellings --no-capture and --nocapture
    // are separate options that do the same thing, so giving each once is accepted. Values are not
    // looked at yet: the two wrong colours never reach the colour check.
    check({
        {{"--quiet", "-q"}, {}, error("Option 'quiet' given more than once")},
        {{"-h", "-h"}, {}, error("Option 'help' given more than once")},
        {{"-h", "--help"}, {}, error("Option 'help' given more than once")},
        {{"--h", "-h"}, {}, error("Option 'help' given more than once")},
        {{"-Z", "unstable-options", "--Z=unstable-options"}, gate, error("Option 'Z' given more than once")},
        {{"--nocapture", "--nocapture", "--shuffle", "--shuffle"}, {}, error("Option 'shuffle' given more than once")},
        {{"--color=x", "--color=y", "--list", "--list"}, {}, error("Option 'list' given more than once")},
        {{"-Z", "a", "-Z", "b", "--exact", "--exact"}, {}, error("Option 'exact' given more than once")},
        {{"--nocapture", "--nocapture"}, {}, error("Option 'nocapture' given more than once")},
        {{"--no-capture", "--nocapture"}, {}, parsed([](RunOptions& o) { o.capture = false; })},
    });
}

TEST(ReadCommandLine, HelpComesBeforeEveryValueCheck) {
    // Help is decided after the reading errors and the repeats but before the gate, the
    // environment and the values. So "-h --test-threads=0" shows the help although a thread count
    // of 0 is an error on its own, and the last row does so with a wrong colour, a closed gate and
    // an unusable seed variable.
    check({
        {{"-h"}, {}, help()},
        {{"--help"}, {}, help()},
        {{"--h"}, {}, help()},
        {{"-qh"}, {}, help()},
        {{"-h", "--test-threads=0"}, {}, help()},
        {{"--help", "--color=purple", "--shuffle", "-Z", "x"}, {{"TEST_SHUFFLE_SEED", "x"}}, help()},
    });
}

// Three things are checked here: the environment must allow -Z, its value must be exactly
// "unstable-options", and only then are the unstable flags and formats accepted. With the variable
// missing, -Z itself is refused even when no unstable flag follows.
TEST(ReadCommandLine, UnstableGate) {
    // The value of -Z may be attached, also at the end of a group: in "-qZunstable-options" the q
    // is read first and Z takes the rest. An explicit --format wins over -q on either side of it.
    // Flags, the seed option and formats each have their own wording in the message. A gated
    // option is refused before its value is read, so "--shuffle-seed x" complains about the gate
    // and not about the number. The flag --force-run-in-process is accepted but leaves every
    // described setting alone.
    check({
        {{"-Z", "unstable-options"}, {}, error("the option `Z` is only accepted on the nightly compiler")},
        {{"-Z", "unstable-options", "--shuffle"}, {}, error("the option `Z` is only accepted on the nightly compiler")},
        {{"-Z", "unstable", "--shuffle"}, gate, error("Unrecognized option to `Z`")},
        {{"-Zunstable-options", "--shuffle"}, gate, parsed([](RunOptions& o) { o.shuffle = true; })},
        {{"-qZunstable-options", "--fail-fast"}, gate,
         parsed([](RunOptions& o) { o.format = "terse"; o.fail_fast = true; })},
        {{"--Z=unstable-options", "--force-run-in-process", "--exclude-should-panic"}, gate,
         parsed([](RunOptions& o) { o.exclude_should_panic = true; })},
        {{"-Z", "unstable-options", "--format=json"}, gate, parsed([](RunOptions& o) { o.format = "json"; })},
        {{"-Z", "unstable-options", "--format", "junit", "-q"}, gate,
         parsed([](RunOptions& o) { o.format = "junit"; })},
        {{"--force-run-in-process"}, {},
         error("The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--exclude-should-panic"}, {},
         error("The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--fail-fast"}, {},
         error("The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--report-time"}, {},
         error("The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--ensure-time"}, {},
         error("The \"ensure-time\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--shuffle"}, {},
         error("The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--shuffle-seed", "x"}, {},
         error("The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--format", "json"}, {},
         error("The \"json\" format is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--format=junit"}, {},
         error("The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options")},
        // the unstable flags are checked in a fixed order
        {{"--ensure-time", "--fail-fast", "--exclude-should-panic", "--force-run-in-process"}, {},
         error("The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--ensure-time", "--report-time"}, {},
         error("The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--shuffle-seed=1", "--shuffle"}, {},
         error("The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options")},
    });
}

// Each row contains two or more mistakes and expects only the one found first, so moving a step in
// the parser makes a row fail.
TEST(ReadCommandLine, StepsFailInTheirOrder) {
    // Together the rows fix this order: the gated flags, the time thresholds, the shuffle seed,
    // then the two ignored options and the thread count, then the colour, and the format last. For
    // example, "--format=json --color=purple" without the gate has two errors, and the colour is
    // the one reported. An unusable seed variable likewise stops the reading before the conflict
    // between --include-ignored and --ignored is noticed.
    check({
        {{"--include-ignored", "--ignored", "--color=purple"}, {},
         error("the options --include-ignored and --ignored are mutually exclusive")},
        {{"--ignored", "--include-ignored", "--shuffle"}, {},
         error("The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        {{"--test-threads=0", "--color=purple"}, {}, error("argument for --test-threads must not be 0")},
        {{"--format=xml", "--color=purple"}, {}, error("argument for --color must be auto, always, or never (was purple)")},
        {{"--format=json", "--color=purple"}, {}, error("argument for --color must be auto, always, or never (was purple)")},
        {{"--report-time", "--shuffle"}, {},
         error("The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options")},
        // a bad threshold setting stops before the later option errors
        {{"-Zunstable-options", "--report-time", "--shuffle-seed=x", "--test-threads=0"},
         gate_and({{"TEST_TIME_UNIT", "5"}}),
         fatal("Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 5")},
        {{"-Zunstable-options", "--shuffle-seed=x", "--test-threads=0"}, gate,
         error("argument for --shuffle-seed must be a number (error: invalid digit found in string)")},
        {{"-Zunstable-options", "--include-ignored", "--ignored"}, gate_and({{"TEST_SHUFFLE_SEED", "x"}}),
         fatal("TEST_SHUFFLE_SEED is `x`, should be a number.")},
    });
}

TEST(ReadCommandLine, ValueChecks) {
    // The messages are put together from a beginning that names the option and an ending that
    // gives the cause. The bracket opened here is closed by the endings, so the two parts must be
    // used as a pair.
    const std::string threads = "argument for --test-threads must be a number > 0 (error: ";
    const std::string seed = "argument for --shuffle-seed must be a number (error: ";
    const std::string empty = "cannot parse integer from empty string)";
    const std::string digit = "invalid digit found in string)";
    const std::string large = "number too large to fit in target type)";
    // A number is decimal digits with at most one leading plus; spaces, a minus or trailing
    // letters are invalid digits. The limit is 2^64 - 1, so 18446744073709551615 is accepted and
    // the next number is too large. For the threads, zero is refused after parsing, so "+0" and
    // "000" get the same message as "0", while a seed of 0 is fine. Colours and formats are
    // compared with their case, and an empty value is shown as "(was )".
    check({
        {{"--test-threads="}, {}, error(threads + empty)},
        {{"--test-threads", ""}, {}, error(threads + empty)},
        {{"--test-threads=+"}, {}, error(threads + digit)},
        {{"--test-threads=2x"}, {}, error(threads + digit)},
        {{"--test-threads= 2"}, {}, error(threads + digit)},
        {{"--test-threads=++2"}, {}, error(threads + digit)},
        {{"--test-threads=18446744073709551616"}, {}, error(threads + large)},
        {{"--test-threads=99999999999999999999999999"}, {}, error(threads + large)},
        {{"--test-threads=0"}, {}, error("argument for --test-threads must not be 0")},
        {{"--test-threads=+0"}, {}, error("argument for --test-threads must not be 0")},
        {{"--test-threads=000"}, {}, error("argument for --test-threads must not be 0")},
        {{"-Zunstable-options", "--shuffle-seed="}, gate, error(seed + empty)},
        {{"-Zunstable-options", "--shuffle-seed=-1"}, gate, error(seed + digit)},
        {{"-Zunstable-options", "--shuffle-seed=18446744073709551616"}, gate, error(seed + large)},
        {{"-Zunstable-options", "--shuffle-seed=18446744073709551615"}, gate,
         parsed([](RunOptions& o) { o.shuffle_seed = 18446744073709551615ULL; })},
        {{"-Zunstable-options", "--shuffle-seed", "+0"}, gate, parsed([](RunOptions& o) { o.shuffle_seed = 0; })},
        {{"--color", "Always"}, {}, error("argument for --color must be auto, always, or never (was Always)")},
        {{"--color="}, {}, error("argument for --color must be auto, always, or never (was )")},
        {{"--format="}, {}, error("argument for --format must be pretty, terse, json or junit (was )")},
        {{"--format", "JSON"}, {}, error("argument for --format must be pretty, terse, json or junit (was JSON)")},
    });
}

// A variable matters only where no option has settled the same thing: "--nocapture" wins over
// TEST_NOCAPTURE=0, and with --shuffle-seed=3 an unusable TEST_SHUFFLE_SEED does no harm.
TEST(ReadCommandLine, EnvironmentSettings) {
    // For the two switches, "0" means off and anything else means on, even "" or "no". A seed has
    // no such leniency: it must be a number, and an empty string stops the run. Failures here are
    // fatal settings, not option errors, because the command line itself was correct. Opening the
    // gate takes both halves, so TEST_SHUFFLE=1 with only the variable present changes nothing.
    check({
        {{}, {{"TEST_NOCAPTURE", ""}}, parsed([](RunOptions& o) { o.capture = false; })},
        {{}, {{"TEST_NOCAPTURE", "no"}}, parsed([](RunOptions& o) { o.capture = false; })},
        {{}, {{"TEST_NOCAPTURE", "0"}}, defaults()},
        {{"--nocapture"}, {{"TEST_NOCAPTURE", "0"}}, parsed([](RunOptions& o) { o.capture = false; })},
        // the shuffle settings count only with the gate open
        {{}, {{"TEST_SHUFFLE", "1"}, {"TEST_SHUFFLE_SEED", "x"}}, defaults()},
        {{}, gate_and({{"TEST_SHUFFLE", "1"}}), defaults()},
        {{"-Zunstable-options"}, gate_and({{"TEST_SHUFFLE", ""}}), parsed([](RunOptions& o) { o.shuffle = true; })},
        {{"-Zunstable-options"}, gate_and({{"TEST_SHUFFLE", "0"}}), defaults()},
        {{"-Zunstable-options"}, gate_and({{"TEST_SHUFFLE_SEED", "+42"}}),
         parsed([](RunOptions& o) { o.shuffle_seed = 42; })},
        {{"-Zunstable-options"}, gate_and({{"TEST_SHUFFLE_SEED", ""}}),
         fatal("TEST_SHUFFLE_SEED is ``, should be a number.")},
        {{"-Zunstable-options"}, gate_and({{"TEST_SHUFFLE_SEED", "18446744073709551616"}}),
         fatal("TEST_SHUFFLE_SEED is `18446744073709551616`, should be a number.")},
        {{"-Zunstable-options", "--shuffle-seed=3"}, gate_and({{"TEST_SHUFFLE_SEED", "x"}}),
         parsed([](RunOptions& o) { o.shuffle_seed = 3; })},
        // TEST_THREADS is read when a run starts, never here
        {{}, {{"TEST_THREADS", "abc"}}, defaults()},
    });
}

TEST(ReadCommandLine, TimeOptionsAndThresholds) {
    const std::vector<std::string> report{"-Zunstable-options", "--report-time"};
    const std::vector<std::string> ensure{"-Zunstable-options", "--ensure-time"};
    using ms = std::chrono::milliseconds;
    // Builds the expected settings for a time option: default thresholds, the given enforce value,
    // then the row's own change. The inner function copies both parameters because it is run by
    // parsed through a std::function.
    const auto times = [](bool enforce, std::function<void(runner::TimeOptions&)> change = {}) {
        return parsed([=](RunOptions& o) {
            // The optional starts empty and must be given a value before its members can be
            // written.
            o.time.emplace();
            o.time->enforce = enforce;
            // Rows without a change pass an empty std::function, and calling one of those would
            // throw.
            if (change) change(*o.time);
        });
    };
    // With both flags given, the limits are enforced. A setting is split at its first comma, so
    // "1,2,3" has the second part "2,3", which is no number, and in "500, 2000" the space spoils
    // the second part. Equal values such as "7,7" or "0,0" are allowed; warn above critical, as in
    // "2000,500", is not. The variables are read in the order unit, integration, doctest, and each
    // changes only its own pair.
    check({
        {report, gate, times(false)},
        {ensure, gate, times(true)},
        {{"-Zunstable-options", "--report-time", "--ensure-time"}, gate, times(true)},
        {{"-q", "-Zunstable-options", "--report-time"}, gate, parsed([](RunOptions& o) {
             o.format = "terse";
             // Leaves enforce at its initial value, which has to be the one that --report-time
             // alone produces.
             o.time.emplace();
         })},
        {ensure, gate_and({{"TEST_TIME_INTEGRATION", "500,2000"}}),
         times(true, [](runner::TimeOptions& t) { t.integration = {ms(500), ms(2000)}; })},
        {report, gate_and({{"TEST_TIME_UNIT", "+1,+2"}, {"TEST_TIME_DOCTEST", "0,0"}}),
         times(false, [](runner::TimeOptions& t) { t.unit = {ms(1), ms(2)}; t.doc_example = {ms(0), ms(0)}; })},
        {report, gate_and({{"TEST_TIME_UNIT", "7,7"}}),
         times(false, [](runner::TimeOptions& t) { t.unit = {ms(7), ms(7)}; })},
        // far beyond any run: kept at the largest threshold a nanosecond clock can compare
        {report, gate_and({{"TEST_TIME_UNIT", "18446744073709551615,18446744073709551615"}}),
         times(false, [](runner::TimeOptions& t) {
             // The cast drops the part below a millisecond; with a 64-bit nanosecond count this is
             // 9223372036854 ms. Both numbers are lowered to the same limit, so warn is still not
             // above critical and the pair is accepted.
             const auto most = std::chrono::duration_cast<ms>(std::chrono::nanoseconds::max());
             t.unit = {most, most};
         })},
        {report, gate_and({{"TEST_TIME_UNIT", "500"}}),
         fatal("Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 500")},
        {report, gate_and({{"TEST_TIME_DOCTEST", "500, 2000"}}),
         fatal("Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got  2000")},
        {report, gate_and({{"TEST_TIME_INTEGRATION", "1,2,3"}}),
         fatal("Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got 2,3")},
        {report, gate_and({{"TEST_TIME_INTEGRATION", ",5"}}),
         fatal("Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got ")},
        {report, gate_and({{"TEST_TIME_INTEGRATION", "-1,5"}}),
         fatal("Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got -1")},
        {report, gate_and({{"TEST_TIME_UNIT", "1,18446744073709551616"}}),
         fatal("Duration value in variable TEST_TIME_UNIT is expected to be a number, but got 18446744073709551616")},
        {report, gate_and({{"TEST_TIME_INTEGRATION", "2000,500"}}),
         fatal("Test execution warn time should be less or equal to the critical time")},
        // read in a fixed order: the first unusable setting stops
        {report, gate_and({{"TEST_TIME_DOCTEST", "x"}, {"TEST_TIME_INTEGRATION", "2,1"}, {"TEST_TIME_UNIT", "1"}}),
         fatal("Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 1")},
        {report, gate_and({{"TEST_TIME_DOCTEST", "x"}, {"TEST_TIME_INTEGRATION", "2,1"}}),
         fatal("Test execution warn time should be less or equal to the critical time")},
        // without the time options the settings are never read
        {{}, {{"TEST_TIME_UNIT", "garbage"}}, defaults()},
    });
}

TEST(ReadCommandLine, EmptyArgumentListGivesTheDefaults) {
    // Called directly, since run would add a program name. A list without even that must be read
    // as having no arguments.
    EXPECT_EQ(describe(runner::read_command_line({}, reader({}))), defaults().text);
}

TEST(ThreadCount, OptionThenEnvironmentThenProcessors) {
    // An option given on the command line settles the count without reading the variable, so "abc"
    // is harmless in the first case. Without the option, a variable that is set must be a positive
    // number and never falls back to the processors. A processor count of 0, which the standard
    // library reports when it does not know, becomes one thread.
    struct Case {
        std::optional<std::size_t> option;
        Environment env;
        std::size_t processors;
        std::string expected;
    };
    const std::vector<Case> cases{
        {4, {{"TEST_THREADS", "abc"}}, 8, "4"},
        {std::nullopt, {{"TEST_THREADS", "3"}}, 8, "3"},
        {std::nullopt, {{"TEST_THREADS", "+3"}}, 8, "3"},
        {std::nullopt, {}, 8, "8"},
        {std::nullopt, {}, 0, "1"},
        {std::nullopt, {{"TEST_THREADS", "abc"}}, 8, "fatal: TEST_THREADS is `abc`, should be a positive integer."},
        {std::nullopt, {{"TEST_THREADS", "0"}}, 8, "fatal: TEST_THREADS is `0`, should be a positive integer."},
        {std::nullopt, {{"TEST_THREADS", ""}}, 8, "fatal: TEST_THREADS is ``, should be a positive integer."},
        {std::nullopt, {{"TEST_THREADS", "-2"}}, 8, "fatal: TEST_THREADS is `-2`, should be a positive integer."},
        {std::nullopt, {{"TEST_THREADS", "18446744073709551616"}}, 8,
         "fatal: TEST_THREADS is `18446744073709551616`, should be a positive integer."},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.test_threads = c.option;
        const auto result = runner::thread_count(options, reader(c.env), c.processors);
        // Turns either result into text so that one comparison covers both the count and the
        // failure.
        const std::string shown = std::holds_alternative<std::size_t>(result)
                                      ? std::to_string(std::get<std::size_t>(result))
                                      : "fatal: " + std::get<runner::FatalSetting>(result).message;
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(ProcessSettings, BacktraceAndMinStackWithTheirFallbacks) {
    using runner::Backtrace;
    struct Case {
        Environment env;
        Backtrace backtrace;
        std::size_t stack_size;
    };
    // This is 2097152 bytes, expected when MIN_STACK is missing or is no number.
    constexpr std::size_t two_mib = 2 * 1024 * 1024;
    // This is 262144 bytes, the least a test thread gets: a smaller number that can be read, such
    // as "0" or "1", is raised to it.
    constexpr std::size_t floor = 256 * 1024;
    // Only the exact word "full" gives the full backtrace, so "Full" is short like any other
    // value; a missing variable or "0" leaves just the note. Unlike TEST_THREADS, an unreadable
    // MIN_STACK is not fatal: "abc", "-5" and 2^64 all fall back to the default size, not to the
    // floor.
    const std::vector<Case> cases{
        {{}, Backtrace::Note, two_mib},
        {{{"BACKTRACE", "0"}}, Backtrace::Note, two_mib},
        {{{"BACKTRACE", ""}}, Backtrace::Short, two_mib},
        {{{"BACKTRACE", "1"}}, Backtrace::Short, two_mib},
        {{{"BACKTRACE", "bogus"}}, Backtrace::Short, two_mib},
        {{{"BACKTRACE", "full"}}, Backtrace::Full, two_mib},
        {{{"BACKTRACE", "Full"}}, Backtrace::Short, two_mib},
        {{{"MIN_STACK", "4000000"}}, Backtrace::Note, 4000000},
        {{{"MIN_STACK", "+4000000"}}, Backtrace::Note, 4000000},
        {{{"MIN_STACK", "1"}}, Backtrace::Note, floor},
        {{{"MIN_STACK", "0"}}, Backtrace::Note, floor},
        {{{"MIN_STACK", ""}}, Backtrace::Note, two_mib},
        {{{"MIN_STACK", "abc"}}, Backtrace::Note, two_mib},
        {{{"MIN_STACK", "-5"}}, Backtrace::Note, two_mib},
        {{{"MIN_STACK", " 4000000"}}, Backtrace::Note, two_mib},
        {{{"MIN_STACK", "18446744073709551616"}}, Backtrace::Note, two_mib},
    };
    for (const Case& c : cases) {
        const auto settings = runner::read_process_settings(reader(c.env));
        // Each case sets at most one variable, so the first entry describes it completely. The
        // check for an empty map is needed because begin() has nothing to point at there.
        const auto shown = c.env.empty() ? std::string("(none)") : c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(settings.backtrace, c.backtrace) << shown;
        EXPECT_EQ(settings.test_stack_size, c.stack_size) << shown;
    }
}

}  // namespace
