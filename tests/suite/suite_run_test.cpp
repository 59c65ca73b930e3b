// The suite run against a scripted fake tool (and against a missing one): for
// each case one test is run, and its whole report, its exit status, the tool
// runs it made and what it left in the temporary directory are compared.
#include "tests/file_contents.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_processes.hpp"
#include "platform/process.hpp"
#include "scratch_directory.hpp"
#include "suite/registry.hpp"
#include "test_source.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// What the fake tool does when a case does not say otherwise: everything
// every test expects, so that all pass.
constexpr std::string_view well_behaved_tool = R"(setup testid | stderr READY:testid\n | file .claude/farspan/nestary/testid/ready
list | stderr No zorls.\n
stop --all | stderr STOPPED:all\n
stop nosuchid | stderr STOPPED:nosuchid\n
cleanup-session
session-resume | stdout testbird\n
deliver recvr senderid | stderr SENT:recvr\n
deliver nosuchid fromid | exit 1 | stderr NO_PERCH:nosuchid\n
reply target replier | stderr REPLIED:target\n
poll p2ptest --setup | stdout hello via tcp\n
deliver p2ptest sender | stderr SENT:p2ptest\n
poll spooltest | stdout spooled message\n
deliver targetid | exit 1 | stderr Could not determine your perch; use zorl send <target> <sender>\n
deliver recvbc frombc | stderr SENT:recvbc\n
reply sometarget | exit 1 | stderr Could not determine your perch\n
send sometarget | exit 1 | stderr Could not determine your perch\n
reboot | exit 1 | stderr Could not determine your perch\n
live psyche-download | exit 1 | stderr Could not determine your perch\n
live signoff true | exit 1 | stderr Could not determine your perch\n
)";

// What the suite is given: the fake sees the ZORL_SESSION_ID in every tool run
// that keeps it, and the background runs read the suite's own standard input.
constexpr std::string_view session = "suite-session";
// run_suite gives this text to every child as standard input. A foreground tool run must not see
// it: the expected logs show an empty stdin there, or the text that the test itself supplies. Only
// the `poll` runs started in the background are expected to have read it.
const std::string suite_input = "suite stdin\n";
// The same text as the fake's log shows it. The log writes a line feed as a backslash and an `n`,
// so that one tool run stays on one line; inputs given to kept() and removed() must be spelled the
// same way.
const std::string suite_input_logged = "suite stdin\\n";

// What a failure message shows for bytes of tool output that are not valid UTF-8. A sequence cut
// short counts once, not once per byte: `\xe2\x82` in the stop_nonexistent case is expected as a
// single replacement character.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
using system_expectations::killed_tool_exit_code;

// One tool run as the fake's log shows it, ZORL_SESSION_ID kept or removed.
std::string kept(std::string_view arguments, std::string_view input = "") {
    // `input` is copied as it stands, so the caller passes it already escaped. For example
    // kept("list") gives `list | session=suite-session | stdin=` and a line feed, while
    // kept("deliver recvr senderid", "hello world\\n") ends in `stdin=hello world\n` with the
    // escape still visible.
    return std::string(arguments) + " | session=" + std::string(session) + " | stdin=" + std::string(input) + "\n";
}
// The record of a run from whose environment the suite has taken ZORL_SESSION_ID. run_suite always
// sets that variable for the suite, so `(unset)` can appear only if the suite removed it for this
// one tool run. The cases about resolving an identity depend on that difference.
std::string removed(std::string_view arguments, std::string_view input = "") {
    return std::string(arguments) + " | session=(unset) | stdin=" + std::string(input) + "\n";
}

// Which part of the surroundings a case takes away. MissingTool selects another suite program, and
// MissingTemporaryDirectory points the temporary directory variables at a path that is never
// created; the script and the log path are set up the same way in all three.
enum class Setup { FakeTool, MissingTool, MissingTemporaryDirectory };

// Where and how a test is expected to fail. The place is described by the text of the test source
// instead of a fixed line number, and position() looks it up at run time, so edits that move lines
// in the tested source do not invalidate the cases.
struct Failure {
    // Written without the parenthesis, which position() adds. The name must match as a whole
    // identifier, so `check` finds neither `check_equal(` nor a longer name that ends in `check`.
    std::string_view callee;  ///< the check call that fails, as written in the test
    // Needed when a test calls the same check more than once. The first line of the test that
    // contains this text is taken, and the search then goes upwards to the nearest call, so a
    // piece of the message on a continuation line of the call will do.
    std::string_view anchor;  ///< a text at or below that call; empty: the test's first call of callee
    // The whole message, compared exactly, without a line feed after it: expected_report adds the
    // one that comes before the backtrace note. A message that quotes tool output therefore often
    // ends in the line feed of that output.
    std::string message;
};

// One run of one test, as SuiteAgainstTool reads it. The defaults describe a passing run against
// the well-behaved tool, so an entry names just what differs. The members are set by designated
// initialisers, which C++ requires in declaration order; a new member has to be placed with that
// in mind.
struct Case {
    // Becomes the last part of the gtest name, so it has to be unique among the cases and consist
    // of letters, digits and underscores.
    std::string label;
    std::string_view test;
    std::string_view script = "";         ///< rules tried before the well-behaved tool's
    std::optional<Failure> failure = {};  ///< absent: the test passes
    // Set it where the number or order of tool runs matters, for example to show that a failed
    // check keeps the later `stop` from being run. Because empty means not compared, a case cannot
    // use it to state that no tool was run.
    std::string log = "";                 ///< the tool runs, in order; empty: not compared
    Setup setup = Setup::FakeTool;
    // Shows that the suite really waited, for a time limit or for a pause of the test's own. The
    // upper bound is the same for all cases and stands in the test body.
    std::chrono::milliseconds at_least{0};  ///< the run's minimum duration
    std::optional<std::string> tool_timeout = {};  ///< NATIVE_ZORL_TOOL_TIMEOUT; absent: unset
    std::optional<std::string> output_limit = {};    ///< NATIVE_ZORL_TOOL_OUTPUT_LIMIT; absent: unset
    std::optional<std::string> output_excerpt = {};  ///< NATIVE_ZORL_TOOL_OUTPUT_EXCERPT; absent: unset
};

// A run of `test` with a tool path in a directory that does not exist: its
// first tool run fails with `context` in the start-failure form, or in the
// unexpected-error form when the test gives no context.
Case missing_tool(std::string_view test, std::string_view callee, std::string_view context) {
    // The system's wording of the error differs between platforms, so it comes from
    // system_expectations and is not spelled out here.
    const std::string start_error = system_expectations::missing_directory_error();
    // The label drops the `native_` prefix: `native_list_empty` becomes `missing_tool_list_empty`.
    // The name is assumed to have that prefix; one shorter than its seven characters would make
    // substr throw while the table of cases is being built.
    return {.label = "missing_tool_" + std::string(test.substr(std::string_view("native_").size())),
            .test = test,
            .failure = Failure{callee, "",
                               context.empty() ? "an operation that had to succeed returned an error: " + start_error
                                               : std::string(context) + ": " + start_error},
            .setup = Setup::MissingTool};
}

// The failure of a tool run that was killed at the time limit.
std::string timed_out(std::string_view arguments, std::string_view limit, std::string_view out, std::string_view err) {
    // `out` and `err` are given as the message shows them, with invalid bytes already replaced.
    // Both labels are present even for silent streams, so timed_out("list", "2 seconds", "", "")
    // ends in `stdout: `, a line feed and `stderr: `. `limit` is the worded form, such as `5
    // seconds` for a setting of `5`.
    return "the tool run `zorl " + std::string(arguments) + "` did not finish within " + std::string(limit) +
           " and was killed with every process it started; what it wrote until then:\nstdout: " + std::string(out) +
           "\nstderr: " + std::string(err);
}

// The failure of a tool run that was killed when a stream passed the output limit.
std::string over_limit(std::string_view arguments, std::string_view limit, std::string_view stream,
                       std::string_view out, std::string_view err) {
    // `limit` is the form the message uses, not the setting: `64K` is shown as `64 KiB`, but
    // `65537` as `65537 bytes`. `stream` names the one that passed the limit, while both streams
    // are quoted, the long one already cut to its excerpt by the caller.
    return "the tool run `zorl " + std::string(arguments) + "` wrote more than " + std::string(limit) + " on " +
           std::string(stream) + " and was killed with every process it started; what it wrote until then:\nstdout: " +
           std::string(out) + "\nstderr: " + std::string(err);
}

// What the fake's `flood` writes: lines of 63 'x' and a line feed, cut at `count` bytes.
std::string flood_text(std::size_t count) {
    // Must produce the same bytes as the fake does for an equal count, because the
    // long_stream_excerpt case builds its expected message from this text.
    std::string text;
    // Whole lines of 64 bytes are appended until the count is reached or passed, so the text may
    // be up to 63 bytes too long when the loop ends.
    while (text.size() < count) {
        text.append(63, 'x');
        text += '\n';
    }
    // Cuts the surplus. With a count of 100 the loop stops at 128 bytes, and 100 remain: one full
    // line and 36 `x` without a line feed. The 5000000 used in the cases is exactly 78125 lines,
    // so there nothing is cut and the text that follows starts a new line.
    text.resize(count);
    return text;
}

// A text as a failure message shows it under the default excerpt of 32 KiB,
// for a text whose first 16 KiB end a line and whose cuts fall between characters.
std::string default_excerpt(const std::string& text) {
    // The excerpt is split evenly between the start and the end of the text. As 16384 is a
    // multiple of the 64-byte lines of flood_text, the first half ends with a line feed, and the
    // bracketed remark begins a line without one being added here.
    constexpr std::size_t half = 16 * 1024;
    // The text must be at least 32 KiB long, otherwise the unsigned subtraction wraps. For the
    // 5000000 bytes of flood followed by the 10 of `no zorls.` and its line feed, the remark
    // counts 5000010 - 32768 = 4967242 bytes left out.
    return text.substr(0, half) + "[... " + std::to_string(text.size() - 2 * half) + " bytes left out ...]\n" +
           text.substr(text.size() - half);
}

// The first 64 KiB of the fake's `spew`, shown with an excerpt of 40 bytes.
const std::string spewed_64k_excerpt = "aaaa\naaaa\naaaa\naaaa\n[... 65496 bytes left out ...]\naaa\naaaa\naaaa\naaaa\na";

// `left` is the exit status the tool gave and `right` the one the test wants; swapping them gives
// a different message. An empty text is not suited to this helper: an assertion without a message
// has no colon after `failed`, which is why spool_deliver_exit_1 writes its text out.
std::string equality(std::string_view text, int left, int right) {
    return "assertion `left == right` failed: " + std::string(text) + "\n  left: " + std::to_string(left) +
           "\n right: " + std::to_string(right);
}

// The position a failure report gives for a check call: its line, and the
// column of the parenthesis that opens its arguments (where the compiler
// places a call).
std::string position(std::string_view test, const Failure& failure) {
    // The tested source is read as text while this program runs. The lookup depends on its layout:
    // a definition on one line, a closing brace at the left margin, and calls written with the
    // parenthesis directly after the name.
    const auto& lines = test_source_lines();
    // Compared with whole lines, so the definition has to be exactly `void native_setup() {` with
    // no indentation and nothing after the brace.
    const std::string definition = "void " + std::string(test) + "() {";
    const auto start = std::find(lines.begin(), lines.end(), definition);
    if (start == lines.end()) {
        // Returned in place of a position, this text cannot match a real report. The case then
        // fails on the comparison and the difference shows the reason.
        return "<no definition of " + std::string(test) + ">";
    }
    // Only a line that consists of nothing but the brace ends the test; the braces of inner blocks
    // are indented and do not match. This keeps the search from running on into the next test.
    const auto end = std::find(start, lines.end(), "}");
    const std::string call = std::string(failure.callee) + "(";
    // Returns the zero-based index of the first whole-word occurrence of the call in a line. When
    // the match is the tail of a longer identifier, the loop goes on from the next character, so a
    // later real call on the same line is still found.
    auto find_call = [&](const std::string& line) -> std::size_t {
        for (auto at = line.find(call); at != std::string::npos; at = line.find(call, at + 1)) {
            // The character before the name decides whether it is a word of its own. The cast is
            // required because isalnum is undefined for negative values, which a plain char can
            // hold for bytes outside ASCII.
            if (at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) {
                return at;
            }
        }
        return std::string::npos;
    };
    auto has_call = [&](const std::string& line) { return find_call(line) != std::string::npos; };
    // The call itself, or the line of the anchor to search back from.
    auto line = failure.anchor.empty()
                    ? std::find_if(start, end, has_call)
                    : std::find_if(start, end, [&](const std::string& l) { return l.find(failure.anchor) != std::string::npos; });
    // With an anchor, `line` may be a continuation line of the call's arguments; stepping back
    // reaches the line that holds the name. The loop stops at the definition, so a call in an
    // earlier test is not taken, and it does not move when the anchor was not found.
    while (line != start && line != end && !has_call(*line)) {
        --line;
    }
    // The end has to be tested first, because it can be the end of the whole source and must not
    // be dereferenced. The second test covers an anchor that has no such call above it within the
    // test.
    if (line != end && has_call(*line)) {
        // The index is zero-based and the reported column one-based. For `    check(ok` the name
        // is found at 4, and 4 + 5 + 1 = 10 is the one-based column of the parenthesis.
        const auto column = find_call(*line) + failure.callee.size() + 1;
        // The distance from the first line of the source is zero-based as well, hence the added
        // one. The result has the form `line:column`, as it stands in the panic message.
        return std::to_string(line - lines.begin() + 1) + ":" + std::to_string(column);
    }
    return "<no call of " + std::string(failure.callee) + " in " + std::string(test) + ">";
}

// Builds the complete standard output of a run of one test, with the thread id and duration
// already in the fixed form that normalised() produces. Both sides have to use the same
// replacement texts, so a change to one of the two functions needs the same change in the other.
std::string expected_report(const Case& c) {
    const std::string test(c.test);
    std::string report = "\nrunning 1 test\ntest " + test + " ... ";
    if (!c.failure) {
        // Nothing that the test or the tool printed appears in the report of a passing test.
        // registered_tests(1) is the number of registered tests less the one that was selected,
        // which the runner counts as filtered out.
        return report + "ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; " + registered_tests(1) + " filtered out; finished in X.XXs\n\n";
    }
    // The test's name is expected four times: on its result line, in the heading of its output, as
    // the name of the thread and in the closing list. The path with a backslash is expected on
    // every platform, since nothing here depends on the system.
    return report + "FAILED\n\nfailures:\n\n---- " + test + " stdout ----\n\nthread '" + test +
           "' (TID) panicked at tests\\native_zorl.cpp:" + position(c.test, *c.failure) + ":\n" + c.failure->message +
           "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n\n\nfailures:\n    " + test +
           "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " + registered_tests(1) + " filtered out; finished in X.XXs\n\n";
}

// Thread ids and durations vary from run to run; nothing else may.
std::string normalised(std::string text) {
    // The pattern includes the closing quote before the id and the word after it, so that a number
    // in brackets elsewhere, such as in a message quoting the tool, is left as it is. `' (4711)
    // panicked` becomes `' (TID) panicked`.
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
    // Exactly two decimals and the `s` are required, so a duration in another format is not
    // replaced and makes the comparison fail. `finished in 0.52s` becomes `finished in X.XXs`.
    return std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
}

using test_files::read_file;

// What one child process gave back, together with its time on the wall. The time is kept because
// several cases can only be told apart by whether the suite waited for a tool or killed it.
struct SuiteRun {
    platform::ProcessResult result;
    // Measured around the whole child, its start included, so it can be longer than the tool's own
    // pauses but not shorter. That makes it fit for lower bounds as they are and for upper bounds
    // with some room.
    std::chrono::steady_clock::duration took;
};

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the suite with the fake's script, log and process ids in `scratch` and
// its test homes in `temporary`.
SuiteRun run_suite(const std::string& program, std::vector<std::string> arguments, const fs::path& scratch,
                   const fs::path& temporary, const Environment& environment = {}) {
    platform::ProcessSpec spec;
    // This need not be the suite itself: some tests pass a shell or strace here and name the suite
    // in the arguments. The environment below then reaches the suite through that program.
    spec.program = program;
    spec.arguments = std::move(arguments);
    // An entry without a value removes the variable from the child's environment. All three names
    // for the temporary directory are set to the same path, because systems differ in which one
    // they read. The paths lie in the caller's scratch directory, so runs do not share a log or a
    // list of process ids.
    spec.environment = {
        {"FAKE_ZORL_SCRIPT", (scratch / "script").string()},
        {"FAKE_ZORL_LOG", (scratch / "log").string()},
        {"FAKE_ZORL_PIDS", (scratch / "pids").string()},
        {"ZORL_SESSION_ID", std::string(session)},
        {"TMPDIR", temporary.string()},
        {"TMP", temporary.string()},
        {"TEMP", temporary.string()},
        // The report must not depend on how the developer's shell is set up.
        {"BACKTRACE", std::nullopt},
        {"TEST_THREADS", std::nullopt},
        {"TEST_NOCAPTURE", std::nullopt},
        {"TEST_SHUFFLE", std::nullopt},
        {"TEST_SHUFFLE_SEED", std::nullopt},
        {"TEST_TIME_UNIT", std::nullopt},
        {"TEST_TIME_INTEGRATION", std::nullopt},
        {"TOOLCHAIN_BOOTSTRAP", std::nullopt},
        {"MIN_STACK", std::nullopt},
        {"NATIVE_ZORL_TOOL_TIMEOUT", std::nullopt},
        {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", std::nullopt},
        {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", std::nullopt},
        {"NATIVE_ZORL_KEEP_HOMES", std::nullopt},
    };
    // The caller's entries go last on purpose. TOOLCHAIN_BOOTSTRAP, BACKTRACE and the NATIVE_ZORL
    // settings are removed above and set again by some callers, which depends on the later entry
    // for a name taking effect. Inserting them in front would make those callers test the
    // defaults.
    spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
    // A known input makes it visible in the log whether a tool run inherited the suite's standard
    // input or was given one of its own.
    spec.input = suite_input;
    const auto started = std::chrono::steady_clock::now();
    auto result = platform::run_process(spec);
    return {std::move(result), std::chrono::steady_clock::now() - started};
}

// The fake's log without the home paths, after checking that every run of the
// test got the same home, a fresh ".tmp??????" directory in `temporary`.
std::string tool_runs(const fs::path& log, const fs::path& temporary) {
    // Also checks as it goes: a run with the wrong home is reported here by EXPECT, while the
    // returned text holds only what has to match the case's log.
    std::istringstream lines(read_file(log));
    std::set<std::string> homes;
    std::string runs;
    for (std::string line; std::getline(lines, line);) {
        // A tab separates the home from the record of a run. Lines without one, such as the tree
        // that `snapshot` writes below its run, belong to the record before them and are passed on
        // unchanged.
        const auto tab = line.find('\t');
        if (tab != std::string::npos) {
            const fs::path home = line.substr(0, tab);
            EXPECT_EQ(home.parent_path(), temporary) << line;
            // The name has to be `.tmp` and exactly six letters or digits, for example
            // `.tmpa1B2c3`.
            EXPECT_TRUE(std::regex_match(home.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << line;
            homes.insert(home.string());
            line.erase(0, tab + 1);
        }
        runs += line + "\n";
    }
    // Zero fails as well as two, so a log without a single recorded run does not get past this
    // check even if the texts happened to agree.
    EXPECT_EQ(homes.size(), 1u) << "the runs of one test use one home";
    const std::string tool = test_programs::fake_zorl;
    // The tool's path depends on the build directory, and settings.json in the snapshot contains
    // it twice. Replacing it lets skip_worker_tree be a constant; the search resumes at the
    // replacement, so several occurrences in one line are all handled.
    for (auto at = runs.find(tool); at != std::string::npos; at = runs.find(tool, at)) {
        runs.replace(at, tool.size(), "<tool>");
    }
    return runs;
}

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// Has no state of its own: everything a case needs is in its parameter and in a scratch directory
// made for each test, so cases can run in any order.
class SuiteAgainstTool : public ::testing::TestWithParam<Case> {};

// Lays out the scratch directory, runs a single suite test in a child process, and then compares
// the report, both streams, the exit status, the leftovers, the log and the duration. The checks
// do not stop at the first difference, so one failing case shows all that went wrong.
TEST_P(SuiteAgainstTool, ReportsAndRunsTheToolAsExpected) {
    const Case& c = GetParam();
    const ScratchDirectory scratch;
    const fs::path temporary = scratch.path() / "tmp";
    // The directory has to exist and be empty before the run, since anything found in it
    // afterwards is counted as left behind by the suite.
    fs::create_directory(temporary);
    // The case's rules come first so that they win over the default rule for the same arguments.
    // The line feed ends a last rule that has none. The stream is a temporary and closes at the
    // end of the statement, so the script is complete before the child starts; binary mode keeps
    // line feeds as they are on Windows.
    std::ofstream(scratch.path() / "script", std::ios::binary) << c.script << "\n" << well_behaved_tool;

    // Whether the tool can be started is decided by which suite program runs, not by a variable in
    // its environment. The script is written in either case but is of no use to a tool that does
    // not start.
    const std::string program =
        c.setup == Setup::MissingTool ? test_programs::native_zorl_missing_tool : test_programs::native_zorl_fake;
    // `gone` is not created, so making a home below it fails. `temporary` still exists in this
    // setup, which lets the check for leftovers further down run unchanged.
    const fs::path home_parent = c.setup == Setup::MissingTemporaryDirectory ? scratch.path() / "gone" : temporary;
    // `--exact` is needed because some names contain others: `native_deliver` alone would also
    // select `native_deliver_no_target`. A setting that the case leaves absent is passed on
    // without a value and so stays unset.
    const auto run = run_suite(program, {"--exact", std::string(c.test), "--test-threads", "1"}, scratch.path(),
                               home_parent,
                               {{"NATIVE_ZORL_TOOL_TIMEOUT", c.tool_timeout},
                                {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", c.output_limit},
                                {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", c.output_excerpt}});

    if (system_expectations::windows && c.setup == Setup::MissingTemporaryDirectory) {
        // Windows reads its temporary folder as the run starts: a missing one
        // stops the run, named, before any test.
        EXPECT_EQ(run.result.out, "");
        // Only a part of standard error is looked for, in contrast to the other cases: the message
        // is preceded by a heading with a position that is of no interest here.
        EXPECT_NE(run.result.err.find("TMP is `" + home_parent.string() + "`, should be an existing directory.\n"),
                  std::string::npos)
            << run.result.err;
        EXPECT_EQ(run.result.exit_code, 101);
        return;
    }
    EXPECT_EQ(normalised(run.result.out), expected_report(c));
    EXPECT_EQ(run.result.err, "");
    // A failed test and a suite that stops itself both end with 101, so the status alone does not
    // tell them apart; the report compared above does.
    EXPECT_EQ(run.result.exit_code, c.failure ? 101 : 0);
    EXPECT_TRUE(fs::is_empty(temporary)) << "the test home is left behind";
    // The fake processes record their ids in this list, and none of them may still be running.
    // This is what catches a daemon that outlived its tool, which neither the report nor the exit
    // status would show.
    EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
    // Many cases deal with the report alone and leave the log empty; for them the homes are not
    // checked either, as that happens inside tool_runs.
    if (!c.log.empty()) {
        EXPECT_EQ(tool_runs(scratch.path() / "log", temporary), c.log);
    }
    // For a case with a limit of 5 seconds this shows that the tool was given its full time before
    // it was killed. Cases that do not set it pass with any duration.
    EXPECT_GE(run.took, c.at_least);
    // No case needs more than a second or so; a suite that waits for a tool
    // it should have left behind shows up here.
    EXPECT_LT(run.took, std::chrono::seconds(10));
}

// The tree that native_session_resume_skip_worker lays out for session-resume,
// as the fake's snapshot shows it.
const std::string skip_worker_tree = R"(  .claude/
  .claude/LIVE_AGENT_IDS.json = {"ids":[],"last_used":""}
  .claude/farspan/
  .claude/farspan/logs_latest/
  .claude/farspan/nestary/
  .claude/farspan/nestary/testbird-w1/
  .claude/farspan/nestary/testbird-w1/inbox/
  .claude/farspan/nestary/testbird-w1/info.json = {"zorl_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"}
  .claude/farspan/nestary/testbird-w1/ready = 
  .claude/farspan/nestary/testbird/
  .claude/farspan/nestary/testbird/inbox/
  .claude/farspan/nestary/testbird/info.json = {"zorl_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"}
  .claude/farspan/nestary/testbird/ready = 
  .claude/farspan/pulses/
  .claude/farspan/status/
  .claude/settings.json = {"env":{"ZORL":"<tool>","LIVE":"<tool> live"},"hooks":{}}
)";

// clang-format off
const Case cases[] = {
    // ---- Perch lifecycle ----
    {.label = "setup_well_behaved", .test = "native_setup", .log = kept("setup testid")},
    {.label = "setup_exit_1", .test = "native_setup",
     .script = R"(setup testid | exit 1 | stderr READY:testid\n | file .claude/farspan/nestary/testid/ready)",
     .failure = Failure{"check_equal", "setup should exit 0", equality("setup should exit 0", 1, 0)}},
    {.label = "setup_token_on_stdout", .test = "native_setup",
     .script = R"(setup testid | stdout READY:testid\n | file .claude/farspan/nestary/testid/ready)",
     .failure = Failure{"check", "READY:testid", "setup stderr should contain 'READY:testid', got: "}},
    {.label = "setup_without_ready_marker", .test = "native_setup",
     .script = R"(setup testid | stderr READY:testid\n)",
     .failure = Failure{"check_bare", "", R"(assertion failed: home.path().join(".claude/farspan/nestary/testid/ready").exists())"}},
    {.label = "setup_ready_marker_is_a_directory", .test = "native_setup",
     .script = R"(setup testid | stderr READY:testid\n | dir .claude/farspan/nestary/testid/ready)"},
    {.label = "setup_invalid_utf8_before_token", .test = "native_setup",
     .script = R"(setup testid | stderr \xc3READY:testid\xff\n | file .claude/farspan/nestary/testid/ready)"},

    {.label = "list_well_behaved", .test = "native_list_empty", .log = kept("list")},
    {.label = "list_exit_1_before_streams", .test = "native_list_empty",
     .script = R"(list | exit 1 | stdout x\n)",
     .failure = Failure{"check_equal", "", equality("list empty should exit 0", 1, 0)}},
    {.label = "list_token_on_stdout", .test = "native_list_empty",
     .script = R"(list | stdout No zorls.\n)",
     .failure = Failure{"check", "list empty stdout should be empty", "list empty stdout should be empty"}},
    {.label = "list_single_line_break_on_stdout", .test = "native_list_empty",
     .script = R"(list | stdout \n | stderr No zorls.\n)",
     .failure = Failure{"check", "list empty stdout should be empty", "list empty stdout should be empty"}},
    {.label = "list_token_lower_case", .test = "native_list_empty",
     .script = R"(list | stderr no zorls.\n)",
     .failure = Failure{"check", "No zorls.", "list_empty stderr should contain 'No zorls.', got: no zorls.\n"}},

    {.label = "stop_all_well_behaved", .test = "native_stop_all", .log = kept("stop --all")},
    {.label = "stop_all_exit_1", .test = "native_stop_all",
     .script = R"(stop --all | exit 1 | stderr STOPPED:all\n)",
     .failure = Failure{"check_equal", "", equality("stop --all should exit 0", 1, 0)}},
    {.label = "stop_all_token_lower_case", .test = "native_stop_all",
     .script = R"(stop --all | stderr stopped:all\n)",
     .failure = Failure{"check", "STOPPED:all", "stop_all stderr should contain 'STOPPED:all', got: stopped:all\n"}},
    {.label = "stop_all_token_inside_longer_output", .test = "native_stop_all",
     .script = R"(stop --all | stderr no perches\nresult=STOPPED:all (0 perches)\n)"},

    {.label = "stop_nonexistent_well_behaved", .test = "native_stop_nonexistent", .log = kept("stop nosuchid")},
    {.label = "stop_nonexistent_exit_1_passes", .test = "native_stop_nonexistent",
     .script = R"(stop nosuchid | exit 1 | stderr STOPPED:nosuchid\n)"},
    {.label = "stop_nonexistent_token_on_stdout", .test = "native_stop_nonexistent",
     .script = R"(stop nosuchid | stdout STOPPED:nosuchid\n)",
     .failure = Failure{"check", "STOPPED:nosuchid", "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "}},
    {.label = "stop_nonexistent_invalid_utf8_shown_replaced", .test = "native_stop_nonexistent",
     .script = R"(stop nosuchid | stderr \xffSTOPPED:no\xe2\x82suchid\n)",
     .failure = Failure{"check", "STOPPED:nosuchid",
                        "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: " + replacement + "STOPPED:no" +
                            replacement + "suchid\n"}},

    // ---- Delivery and reply ----
    {.label = "deliver_well_behaved", .test = "native_deliver",
     .log = kept("setup recvr") + kept("deliver recvr senderid", "hello world\\n") + kept("stop recvr")},
    {.label = "deliver_exit_1_skips_stop", .test = "native_deliver",
     .script = R"(deliver recvr senderid | exit 1 | stderr SENT:recvr\n)",
     .failure = Failure{"check_equal", "", equality("deliver should exit 0", 1, 0)},
     .log = kept("setup recvr") + kept("deliver recvr senderid", "hello world\\n")},
    {.label = "deliver_token_on_stdout", .test = "native_deliver",
     .script = R"(deliver recvr senderid | stdout SENT:recvr\n)",
     .failure = Failure{"check", "SENT:recvr", "deliver stderr should contain 'SENT:recvr', got: "},
     .log = kept("setup recvr") + kept("deliver recvr senderid", "hello world\\n")},
    {.label = "deliver_failing_setup_and_stop_do_not_count", .test = "native_deliver",
     .script = "setup recvr | exit 3 | stderr boom\\n\nstop recvr | kill"},
    {.label = "deliver_tool_ignoring_its_input", .test = "native_deliver",
     .script = R"(deliver recvr senderid | ignore-stdin | stderr SENT:recvr\n)",
     .log = kept("setup recvr") + "deliver recvr senderid | session=suite-session | (ignored)\n" + kept("stop recvr")},

    {.label = "deliver_no_target_well_behaved", .test = "native_deliver_no_target",
     .log = kept("deliver nosuchid fromid", "msg\\n")},
    {.label = "deliver_no_target_exit_0", .test = "native_deliver_no_target",
     .script = R"(deliver nosuchid fromid | stderr NO_PERCH:nosuchid\n)",
     .failure = Failure{"check_equal", "", equality("deliver to nonexistent should exit 1", 0, 1)}},
    {.label = "deliver_no_target_exit_2", .test = "native_deliver_no_target",
     .script = R"(deliver nosuchid fromid | exit 2 | stderr NO_PERCH:nosuchid\n)",
     .failure = Failure{"check_equal", "", equality("deliver to nonexistent should exit 1", 2, 1)}},
    {.label = "deliver_no_target_without_token", .test = "native_deliver_no_target",
     .script = R"(deliver nosuchid fromid | exit 1 | stderr NO_PERCH: nosuchid\n)",
     .failure = Failure{"check", "'NO_PERCH:nosuchid', got: ",
                        "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: NO_PERCH: nosuchid\n"}},

    {.label = "reply_well_behaved", .test = "native_reply",
     .log = kept("setup replier") + kept("setup target") + kept("deliver replier target", "original message\\n") +
            kept("reply target replier", "reply body\\n") + kept("stop replier") + kept("stop target")},
    {.label = "reply_no_messages_with_exit_1", .test = "native_reply",
     .script = R"(reply target replier | exit 1 | stderr NO_MESSAGES:replier\n)"},
    {.label = "reply_both_tokens", .test = "native_reply",
     .script = R"(reply target replier | stderr NO_MESSAGES: then REPLIED:target\n)"},
    {.label = "reply_failed_delivery_is_not_examined", .test = "native_reply",
     .script = R"(deliver replier target | exit 1 | stderr NO_PERCH:replier\n)"},
    {.label = "reply_word_without_colon_skips_stops", .test = "native_reply",
     .script = R"(reply target replier | stderr REPLIED\n)",
     .failure = Failure{"check", "REPLIED or NO_MESSAGES", "reply stderr should contain REPLIED or NO_MESSAGES, got: REPLIED\n"},
     .log = kept("setup replier") + kept("setup target") + kept("deliver replier target", "original message\\n") +
            kept("reply target replier", "reply body\\n")},
    {.label = "reply_token_lower_case", .test = "native_reply",
     .script = R"(reply target replier | stderr replied:target\n)",
     .failure = Failure{"check", "REPLIED or NO_MESSAGES", "reply stderr should contain REPLIED or NO_MESSAGES, got: replied:target\n"}},
    {.label = "reply_silent", .test = "native_reply",
     .script = "reply target replier",
     .failure = Failure{"check", "REPLIED or NO_MESSAGES", "reply stderr should contain REPLIED or NO_MESSAGES, got: "}},

    // ---- Session bookkeeping ----
    {.label = "cleanup_session_well_behaved", .test = "native_cleanup_session_empty", .log = kept("cleanup-session")},
    {.label = "cleanup_session_killed", .test = "native_cleanup_session_empty",
     .script = "cleanup-session | kill",
     .failure = Failure{"check_equal", "", equality("cleanup-session empty should exit 0", killed_tool_exit_code, 0)}},
    {.label = "session_resume_well_behaved", .test = "native_session_resume_empty", .log = kept("session-resume")},
    {.label = "session_resume_exit_1", .test = "native_session_resume_empty",
     .script = R"(session-resume | exit 1 | stdout testbird\n)",
     .failure = Failure{"check_equal", "", equality("session-resume empty should exit 0", 1, 0)}},

    {.label = "skip_worker_well_behaved", .test = "native_session_resume_skip_worker",
     .script = R"(session-resume | snapshot | stdout testbird\n)",
     .log = kept("session-resume") + skip_worker_tree},
    {.label = "skip_worker_exit_1_passes", .test = "native_session_resume_skip_worker",
     .script = R"(session-resume | exit 1 | stdout resume: testbird\n)"},
    {.label = "skip_worker_only_the_worker", .test = "native_session_resume_skip_worker",
     .script = R"(session-resume | stdout testbird-w1\n)",
     .failure = Failure{"check", "worker perch 'testbird-w1', got: ",
                        "session-resume should NOT include worker perch 'testbird-w1', got: testbird-w1\n"}},
    {.label = "skip_worker_worker_in_a_remark", .test = "native_session_resume_skip_worker",
     .script = R"(session-resume | stdout testbird\n# skipped testbird-w1 (working)\n)",
     .failure = Failure{"check", "worker perch 'testbird-w1', got: ",
                        "session-resume should NOT include worker perch 'testbird-w1', got: testbird\n# skipped testbird-w1 (working)\n"}},
    {.label = "skip_worker_silent", .test = "native_session_resume_skip_worker",
     .script = "session-resume",
     .failure = Failure{"check", "normal perch 'testbird', got: ", "session-resume should include normal perch 'testbird', got: "}},
    {.label = "skip_worker_perch_on_stderr", .test = "native_session_resume_skip_worker",
     .script = R"(session-resume | stderr testbird\n)",
     .failure = Failure{"check", "normal perch 'testbird', got: ", "session-resume should include normal perch 'testbird', got: "}},

    // ---- Transport ----
    {.label = "poll_and_deliver_well_behaved", .test = "native_poll_and_deliver",
     .log = kept("poll p2ptest --setup", suite_input_logged) + kept("deliver p2ptest sender", "hello via tcp\\n"),
     .at_least = std::chrono::milliseconds(500)},
    {.label = "poll_and_deliver_nonzero_exits_pass", .test = "native_poll_and_deliver",
     .script = "deliver p2ptest sender | exit 1 | stderr SENT:p2ptest\\n\n"
               "poll p2ptest --setup | exit 3 | stdout \\xff\\xferecv: hello via tcp (from sender)"},
    {.label = "poll_and_deliver_token_on_stdout_does_not_wait_for_poll", .test = "native_poll_and_deliver",
     .script = "deliver p2ptest sender | stdout SENT:p2ptest\\n\npoll p2ptest --setup | sleep 20000",
     .failure = Failure{"check", "SENT:p2ptest, got: ", "deliver should confirm SENT:p2ptest, got: "}},
    {.label = "poll_and_deliver_poll_silent", .test = "native_poll_and_deliver",
     .script = "poll p2ptest --setup | stderr hello via tcp\\n",
     .failure = Failure{"check", "poll should have received the message", "poll should have received the message, got stdout: "}},

    {.label = "spool_well_behaved", .test = "native_spool_fallback",
     .log = kept("setup spooltest") + kept("deliver spooltest sender2", "spooled message\\n") + kept("poll spooltest", suite_input_logged)},
    {.label = "spool_deliver_exit_1", .test = "native_spool_fallback",
     .script = R"(deliver spooltest sender2 | exit 1 | stderr SENT:spooltest\n)",
     .failure = Failure{"check_equal", "", "assertion `left == right` failed\n  left: 1\n right: 0"},
     .log = kept("setup spooltest") + kept("deliver spooltest sender2", "spooled message\\n")},
    {.label = "spool_reply_marker_only_with_exit_2", .test = "native_spool_fallback",
     .script = R"(poll spooltest | exit 2 | stdout __REPLY_TO__:sender2\n)"},
    {.label = "spool_poll_silent", .test = "native_spool_fallback",
     .script = "poll spooltest",
     .failure = Failure{"check", "spooled message, got stdout: ", "poll should have received the spooled message, got stdout: "}},

    // ---- Identity resolution ----
    {.label = "deliver_without_from_well_behaved", .test = "native_deliver_without_from_arg_resolution_error",
     .log = kept("setup targetid") + removed("deliver targetid", "test message\\n") + kept("stop targetid")},
    {.label = "deliver_without_from_exit_2", .test = "native_deliver_without_from_arg_resolution_error",
     .script = R"(deliver targetid | exit 2 | stderr Could not determine your perch (zorl send)\n)",
     .failure = Failure{"check_resolution_error", "", equality("deliver without from should exit 1 when resolution fails", 2, 1)}},
    {.label = "deliver_without_from_error_on_stdout", .test = "native_deliver_without_from_arg_resolution_error",
     .script = R"(deliver targetid | exit 1 | stdout Could not determine your perch (zorl send)\n)",
     .failure = Failure{"check_resolution_error", "", "deliver without from stderr should contain resolution error, got: "}},
    {.label = "deliver_without_from_without_hint_skips_stop", .test = "native_deliver_without_from_arg_resolution_error",
     .script = R"(deliver targetid | exit 1 | stderr Could not determine your perch\n)",
     .failure = Failure{"check", "command hint", "error should contain command hint, got: Could not determine your perch\n"},
     .log = kept("setup targetid") + removed("deliver targetid", "test message\\n")},
    {.label = "deliver_without_from_failing_stop", .test = "native_deliver_without_from_arg_resolution_error",
     .script = "stop targetid | kill"},

    {.label = "both_args_well_behaved", .test = "native_deliver_with_both_args_backward_compat",
     .log = kept("setup recvbc") + kept("deliver recvbc frombc", "compat test\\n") + kept("stop recvbc")},
    {.label = "both_args_exit_1", .test = "native_deliver_with_both_args_backward_compat",
     .script = R"(deliver recvbc frombc | exit 1 | stderr SENT:recvbc\n)",
     .failure = Failure{"check_equal", "", equality("deliver with both args should exit 0", 1, 0)}},
    {.label = "both_args_token_lower_case", .test = "native_deliver_with_both_args_backward_compat",
     .script = R"(deliver recvbc frombc | stderr sent:recvbc\n)",
     .failure = Failure{"check", "should succeed, got: ", "deliver with both args should succeed, got: sent:recvbc\n"}},

    {.label = "reply_without_my_id_well_behaved", .test = "native_reply_without_my_id_resolution_error",
     .log = removed("reply sometarget", "reply body\\n")},
    {.label = "reply_without_my_id_killed", .test = "native_reply_without_my_id_resolution_error",
     .script = R"(reply sometarget | stderr Could not determine your perch\n | kill)",
     .failure = Failure{"check_resolution_error", "", equality("reply without my_id should exit 1 when resolution fails", killed_tool_exit_code, 1)}},
    {.label = "reply_without_my_id_lower_case", .test = "native_reply_without_my_id_resolution_error",
     .script = R"(reply sometarget | exit 1 | stderr could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "",
                        "reply without my_id should show resolution error, got: could not determine your perch\n"}},

    {.label = "send_without_from_well_behaved", .test = "native_send_without_from_resolution_error",
     .log = removed("send sometarget", "send body\\n")},
    {.label = "send_without_from_exit_0", .test = "native_send_without_from_resolution_error",
     .script = R"(send sometarget | stderr Could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "", equality("send without from should exit 1 when resolution fails", 0, 1)}},
    {.label = "send_without_from_error_on_stdout", .test = "native_send_without_from_resolution_error",
     .script = R"(send sometarget | exit 1 | stdout Could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "", "send without from should show resolution error, got: "}},

    {.label = "reboot_well_behaved", .test = "native_reboot_without_id_resolution_error", .log = removed("reboot")},
    {.label = "reboot_exit_2", .test = "native_reboot_without_id_resolution_error",
     .script = R"(reboot | exit 2 | stderr Could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "", equality("reboot without id should exit 1 when resolution fails", 2, 1)}},
    {.label = "reboot_other_error", .test = "native_reboot_without_id_resolution_error",
     .script = R"(reboot | exit 1 | stderr Could not find perch\n)",
     .failure = Failure{"check_resolution_error", "", "reboot without id should show resolution error, got: Could not find perch\n"}},

    // ---- Live mode ----
    {.label = "commune_with_id_well_behaved", .test = "native_live_commune_with_explicit_id",
     .log = kept("setup communer") + removed("live commune communer", "my commune message") + kept("stop communer")},
    {.label = "commune_with_id_lower_case_usage_and_any_exit", .test = "native_live_commune_with_explicit_id",
     .script = "live commune communer | exit 2 | stderr usage: see the manual\\n\nstop communer | kill"},
    {.label = "commune_with_id_usage_skips_stop", .test = "native_live_commune_with_explicit_id",
     .script = R"(live commune communer | stderr Usage: zorl live commune <id>\n)",
     .failure = Failure{"check_no_usage_error", "",
                        "commune with explicit id should not produce usage error, got: Usage: zorl live commune <id>\n"},
     .log = kept("setup communer") + removed("live commune communer", "my commune message")},

    {.label = "commune_without_self_id_well_behaved", .test = "native_live_commune_without_self_id_resolution_error",
     .log = removed("live commune hello", "world")},
    {.label = "commune_without_self_id_lower_case_usage", .test = "native_live_commune_without_self_id_resolution_error",
     .script = R"(live commune hello | exit 2 | stderr usage: zorl live commune <id>\n)",
     .failure = Failure{"check_no_usage_error", "",
                        "commune without self_id should not produce argument-parser usage error, got: usage: zorl live commune <id>\n"}},
    {.label = "commune_without_self_id_usage_on_stdout", .test = "native_live_commune_without_self_id_resolution_error",
     .script = R"(live commune hello | exit 2 | stdout Usage: zorl live commune <id>\n)"},

    {.label = "psyche_download_well_behaved", .test = "native_live_psyche_download_without_self_id_resolution_error",
     .log = removed("live psyche-download")},
    {.label = "psyche_download_exit_0", .test = "native_live_psyche_download_without_self_id_resolution_error",
     .script = R"(live psyche-download | stderr Could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "",
                        equality("psyche-download without self_id should exit 1 when resolution fails", 0, 1)}},
    {.label = "psyche_download_without_resolution_text", .test = "native_live_psyche_download_without_self_id_resolution_error",
     .script = R"(live psyche-download | exit 1 | stderr nothing to download\n)",
     .failure = Failure{"check_resolution_error", "",
                        "psyche-download without self_id should show resolution error, got: nothing to download\n"}},
    {.label = "psyche_download_usage", .test = "native_live_psyche_download_without_self_id_resolution_error",
     .script = R"(live psyche-download | exit 1 | stderr Could not determine your perch\nUsage: zorl live psyche-download\n)",
     .failure = Failure{"check_no_usage_error", "",
                        "psyche-download should not show argument-parser usage error, got: Could not determine your perch\nUsage: zorl live psyche-download\n"}},

    {.label = "signoff_well_behaved", .test = "native_live_signoff_with_true_as_first_arg",
     .log = removed("live signoff true")},
    {.label = "signoff_exit_2", .test = "native_live_signoff_with_true_as_first_arg",
     .script = R"(live signoff true | exit 2 | stderr Could not determine your perch\n)",
     .failure = Failure{"check_resolution_error", "", equality("signoff true should exit 1 when resolution fails", 2, 1)}},
    {.label = "signoff_usage_without_resolution_text", .test = "native_live_signoff_with_true_as_first_arg",
     .script = R"(live signoff true | exit 1 | stderr Usage: zorl live signoff [true|false]\n)",
     .failure = Failure{"check_resolution_error", "",
                        "signoff true should attempt resolution and show error, got: Usage: zorl live signoff [true|false]\n"}},
    {.label = "signoff_resolution_text_and_usage", .test = "native_live_signoff_with_true_as_first_arg",
     .script = R"(live signoff true | exit 1 | stderr Could not determine your perch\nUsage: zorl live signoff\n)",
     .failure = Failure{"check_no_usage_error", "",
                        "signoff true should not show argument-parser usage error, got: Could not determine your perch\nUsage: zorl live signoff\n"}},

    // ---- Tools that do not end: every run is bounded, the tool is killed with
    // all it started and the test fails with what the tool wrote so far. The
    // limit leaves the runs that must finish time to, on a loaded machine
    // and under wine as well ----
    {.label = "hanging_tool_shows_what_it_wrote", .test = "native_list_empty",
     .script = R"(list | stdout partial out | stderr partial\xff err | sleep 100000)",
     .failure = Failure{"run_tool", "", timed_out("list", "5 seconds", "partial out", "partial" + replacement + " err")},
     .at_least = std::chrono::seconds(5), .tool_timeout = "5"},
    {.label = "limit_comes_from_the_setting", .test = "native_list_empty",
     .script = "list | sleep 100000",
     .failure = Failure{"run_tool", "", timed_out("list", "2 seconds", "", "")},
     .at_least = std::chrono::seconds(2), .tool_timeout = "+2"},
    {.label = "hanging_checked_run", .test = "native_reply",
     .script = "setup replier | sleep 100000",
     .failure = Failure{"run_tool_must_start", "", timed_out("setup replier", "5 seconds", "", "")},
     .tool_timeout = "5"},
    {.label = "hanging_clean_up_run_is_ignored", .test = "native_deliver",
     .script = "stop recvr | stderr stopping | sleep 100000",
     .log = kept("setup recvr") + kept("deliver recvr senderid", "hello world\\n") + kept("stop recvr"),
     .at_least = std::chrono::seconds(5), .tool_timeout = "5"},
    {.label = "hanging_background_tool", .test = "native_spool_fallback",
     .script = R"(poll spooltest | stdout spooled mess | sleep 100000)",
     .failure = Failure{"wait", "", timed_out("poll spooltest", "5 seconds", "spooled mess", "")},
     .at_least = std::chrono::seconds(5), .tool_timeout = "5"},
    {.label = "hanging_tool_with_a_daemon", .test = "native_list_empty",
     .script = "list | daemon 100000 | sleep 100000",
     .failure = Failure{"run_tool", "", timed_out("list", "5 seconds", "", "")},
     .tool_timeout = "5"},
    // A tool that exits while a process it started holds its output: the run
    // ends all the same, and that process is killed.
    {.label = "daemonising_tool", .test = "native_list_empty",
     .script = R"(list | stderr No zorls.\n | daemon 100000)"},
    {.label = "daemonising_background_tool", .test = "native_poll_and_deliver",
     .script = R"(poll p2ptest --setup | stdout hello via tcp\n | daemon 100000)"},

    // ---- Tools that print without end: each stream is bounded like the time,
    // a long stream is still searched whole, and a message shows an excerpt ----
    {.label = "looping_printer_on_stdout", .test = "native_list_empty",
     .script = "list | stderr partial\\n | spew stdout",
     .failure = Failure{"run_tool", "", over_limit("list", "64 KiB", "stdout", spewed_64k_excerpt, "partial\n")},
     .output_limit = "64K", .output_excerpt = "40"},
    {.label = "looping_printer_on_stderr", .test = "native_setup",
     .script = "setup testid | stdout partial\\n | spew stderr",
     .failure = Failure{"run_tool", "", over_limit("setup testid", "65537 bytes", "stderr", "partial\n",
                                                   "aaaa\naaaa\naaaa\naaaa\n[... 65497 bytes left out ...]\naa\naaaa\naaaa\naaaa\naa")},
     .output_limit = "65537", .output_excerpt = "+40"},
    {.label = "looping_printer_in_the_background", .test = "native_spool_fallback",
     .script = "poll spooltest | spew stdout",
     .failure = Failure{"wait", "", over_limit("poll spooltest", "64 KiB", "stdout", spewed_64k_excerpt, "")},
     .output_limit = "64K", .output_excerpt = "40"},
    {.label = "looping_printer_in_a_clean_up_run_is_ignored", .test = "native_deliver",
     .script = "stop recvr | spew stderr",
     .output_limit = "64K"},
    // Megabytes on a stream: kept in a file, and the check finds what comes last.
    {.label = "long_stream_searched_to_its_end", .test = "native_list_empty",
     .script = "list | flood stderr 5000000 | stderr No zorls.\\n"},
    {.label = "long_stream_excerpt", .test = "native_list_empty",
     .script = "list | flood stderr 5000000 | stderr no zorls.\\n",
     .failure = Failure{"check", "No zorls.", "list_empty stderr should contain 'No zorls.', got: " +
                                                  default_excerpt(flood_text(5'000'000) + "no zorls.\n")}},
    {.label = "long_stream_within_a_raised_limit", .test = "native_session_resume_skip_worker",
     .script = "session-resume | flood stdout 3000000 | stdout testbird\\n",
     .output_limit = "3000010"},
    {.label = "stream_just_past_the_limit", .test = "native_session_resume_skip_worker",
     .script = "session-resume | stdout testbird\\n",
     .failure = Failure{"run_tool", "", over_limit("session-resume", "8 bytes", "stdout", "testbird", "")},
     .output_limit = "8"},

    // ---- The home cannot be made ----
    {.label = "home_cannot_be_created", .test = "native_setup",
     .failure = Failure{"make_test_home", "", "an operation that had to succeed returned an error: " +
                                                          system_expectations::missing_directory_error()},
     .setup = Setup::MissingTemporaryDirectory},

    // ---- The tool cannot be started: each test fails at its first run ----
    missing_tool("native_cleanup_session_empty", "run_tool", "failed to run zorl cleanup-session"),
    missing_tool("native_deliver", "run_tool", "setup recvr failed"),
    missing_tool("native_deliver_no_target", "run_tool", "deliver_no_target failed"),
    missing_tool("native_deliver_with_both_args_backward_compat", "run_tool", "setup failed"),
    missing_tool("native_deliver_without_from_arg_resolution_error", "run_tool", "setup failed"),
    missing_tool("native_list_empty", "run_tool", "failed to run zorl list"),
    missing_tool("native_live_commune_with_explicit_id", "run_tool", "setup failed"),
    missing_tool("native_live_commune_without_self_id_resolution_error", "run_tool", "commune without self_id failed"),
    missing_tool("native_live_psyche_download_without_self_id_resolution_error", "run_tool",
                 "psyche-download without self_id failed"),
    missing_tool("native_live_signoff_with_true_as_first_arg", "run_tool", "signoff true failed"),
    missing_tool("native_poll_and_deliver", "start_background_tool", "failed to spawn poll"),
    missing_tool("native_reboot_without_id_resolution_error", "run_tool", "reboot without id failed"),
    missing_tool("native_reply", "run_tool_must_start", ""),
    missing_tool("native_reply_without_my_id_resolution_error", "run_tool", "reply without my_id failed"),
    missing_tool("native_send_without_from_resolution_error", "run_tool", "send without from failed"),
    missing_tool("native_session_resume_empty", "run_tool", "failed to run zorl session-resume"),
    missing_tool("native_session_resume_skip_worker", "run_tool", "failed to run zorl session-resume"),
    missing_tool("native_setup", "run_tool", "failed to run zorl setup testid"),
    missing_tool("native_spool_fallback", "run_tool", "setup spooltest failed"),
    missing_tool("native_stop_all", "run_tool", "failed to run zorl stop --all"),
    missing_tool("native_stop_nonexistent", "run_tool", "failed to run zorl stop nosuchid"),
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, SuiteAgainstTool, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.label; });

// Runs all registered tests at once in one child. The order of the result lines depends on timing,
// so the output is split into lines and checked in three parts: the fixed head, the sorted
// results, and the fixed tail.
TEST(WholeSuite, AllPassAgainstAWellBehavedToolAndLeaveNothingBehind) {
    const ScratchDirectory scratch;
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directory(temporary);
    std::ofstream(scratch.path() / "script", std::ios::binary)
        << "session-resume | stdout testbird\\n\n" << well_behaved_tool;

    const auto run = run_suite(test_programs::native_zorl_fake, {"--test-threads", "4"}, scratch.path(), temporary);

    // Results come in finishing order; compare them as a set.
    std::istringstream lines(normalised(run.result.out));
    std::vector<std::string> report;
    for (std::string line; std::getline(lines, line);) {
        report.push_back(line);
    }
    // Every registered test, as the suite itself registers them.
    const auto& tests = suite::registry();
    // Signed, because it is added to vector iterators below.
    const auto count = static_cast<std::ptrdiff_t>(tests.size());
    // The five extra lines are the blank line and the `running` line at the start, and a blank
    // line, the summary and another blank line at the end. An ASSERT is needed: the indices and
    // iterator ranges that follow are only valid if the size is right.
    ASSERT_EQ(report.size(), tests.size() + 5) << run.result.out;
    EXPECT_EQ(report[0], "");
    EXPECT_EQ(report[1], "running " + std::to_string(tests.size()) + " tests");
    std::vector<std::string> results(report.begin() + 2, report.begin() + 2 + count);
    // Only the results are sorted. The expected list is built in registry order and left as it is,
    // so this comparison also requires the registry to be ordered by name; sorting works on whole
    // lines, where the space after a shorter name comes before an underscore.
    std::sort(results.begin(), results.end());
    std::vector<std::string> expected;
    for (const auto& test : tests) {
        // The suffix makes this an array concatenated to a std::string; two plain literals and a
        // `const char*` could not be added.
        expected.push_back("test "s + test.name + " ... ok");
    }
    EXPECT_EQ(results, expected);
    // Covers the summary and the blank lines around it. Nothing may be filtered out here, as no
    // test name was given on the command line.
    EXPECT_EQ(std::vector<std::string>(report.begin() + 2 + count, report.end()),
              (std::vector<std::string>{"", "test result: ok. " + std::to_string(tests.size()) +
                                                " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in X.XXs",
                                        ""}));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind";
}

TEST(WholeSuite, ASmallMinStackIsRaisedSoThatTestThreadsDoNotRunOutOfIt) {
    const ScratchDirectory scratch;
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directory(temporary);
    // Makes the one test that runs `list` fail while all the others pass. A failure is needed
    // because the stack trace is only produced then.
    std::ofstream(scratch.path() / "script", std::ios::binary) << "list | exit 1\n" << well_behaved_tool;

    // A failure with a full stack trace is the deepest a test thread goes.
    const auto run = run_suite(test_programs::native_zorl_fake, {"--test-threads", "4"}, scratch.path(), temporary,
                               {{"MIN_STACK", "16384"}, {"BACKTRACE", "full"}});

    // Only the summary is searched for, since the text of a full stack trace differs between
    // builds. It shows that the other tests finished normally; a thread that ran out of stack
    // would have ended the process before any summary.
    EXPECT_NE(normalised(run.result.out)
                  .find("\ntest result: FAILED. " + registered_tests(1) + " passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                        "finished in X.XXs\n\n"),
              std::string::npos)
        << run.result.out;
    EXPECT_EQ(run.result.err, "");
    // The ordinary status for a failed test. A crash would end the process with a different one.
    EXPECT_EQ(run.result.exit_code, 101);
    EXPECT_TRUE(fs::is_empty(temporary)) << "a test home is left behind";
}

// A scratch directory for one run of the suite: the fake's script, log and
// process ids, and an empty directory for the test homes.
class SuiteScratch {
public:
    // Writes the script exactly as given. Unlike SuiteAgainstTool it does not append the default
    // rules, so a caller that wants them passes well_behaved_tool itself. `temporary_` can be set
    // from `scratch_` because that member is declared first and is therefore initialised first.
    explicit SuiteScratch(std::string_view script) : temporary_(scratch_.path() / "tmp") {
        fs::create_directory(temporary_);
        std::ofstream(scratch_.path() / "script", std::ios::binary) << script;
    }
    // Both accessors return references into this object, so it has to outlive the run and the
    // checks that use the paths.
    const fs::path& path() const noexcept { return scratch_.path(); }
    const fs::path& temporary() const noexcept { return temporary_; }

    /// The paths of the test homes still there.
    std::set<std::string> homes_left() const {
        // A set gives the paths in sorted order and compares directly with an expected set, whose
        // difference names the homes in question. One test depends on the order to tell the two
        // kinds of folder apart.
        std::set<std::string> homes;
        for (const auto& entry : fs::directory_iterator(temporary_)) {
#ifdef __SANITIZE_THREAD__
            // A tool built with ThreadSanitizer and killed while it starts
            // leaves that sanitizer's own file in TMPDIR.
            if (entry.path().filename().string().starts_with("tsan.")) {
                // Skipped in ThreadSanitizer builds only. In other builds an entry with such a
                // name counts as left behind like any other.
                continue;
            }
#endif
            homes.insert(entry.path().string());
        }
        return homes;
    }

private:
    // Has to stay above `temporary_`: members are initialised in the order of declaration, and the
    // constructor derives the second from the first.
    ScratchDirectory scratch_;
    fs::path temporary_;
};

// The last line of a panic message, with its line feed. It follows the message directly, both on
// standard error and in a failure report.
const std::string backtrace_note = "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";

// Also applies normalised(), so the thread id is replaced too. The place in settings.cpp moves
// with every edit there and says nothing about the behaviour under test:
// `suite/settings.cpp:40:9:` becomes `suite/settings.cpp:L:C:`.
std::string with_settings_position(const std::string& text) {
    return std::regex_replace(normalised(text), std::regex(R"(suite/settings\.cpp:[0-9]+:[0-9]+:)"),
                              "suite/settings.cpp:L:C:");
}

// The setting is read before the runner prints anything, so the message belongs to the main thread
// and goes to standard error, not into the report of some test. An empty value is not treated like
// an absent one: it stops the suite just as `0` does.
TEST(ToolTimeoutSetting, AnUnusableValueStopsTheSuiteBeforeAnyTestStarts) {
    // Which values are unusable: settings_test.cpp.
    for (const std::string value : {"", "0"}) {
        SCOPED_TRACE("NATIVE_ZORL_TOOL_TIMEOUT=`" + value + "`");
        // Made anew for each value, so that a log written in the first round could not be mistaken
        // for one of the second.
        const SuiteScratch scratch(well_behaved_tool);
        const auto run = run_suite(test_programs::native_zorl_fake, {"--test-threads", "2"}, scratch.path(), scratch.temporary(),
                                   {{"NATIVE_ZORL_TOOL_TIMEOUT", value}});
        // Not even the line that announces the number of tests may have been printed.
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(with_settings_position(run.result.err),
                  "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\nNATIVE_ZORL_TOOL_TIMEOUT is `" + value +
                      "`, should be a positive whole number of seconds.\n" + backtrace_note);
        EXPECT_EQ(run.result.exit_code, 101);
        // The log comes into being when the fake runs. Its absence shows that no test got as far
        // as a tool run, which the empty output alone would not prove.
        EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "the tool was run";
        EXPECT_TRUE(fs::is_empty(scratch.temporary()));
    }
}

// Gives a value that is not a number and would stop a normal run. Exit status 0 with nothing on
// standard error shows that these two options finish without looking at it.
TEST(ToolTimeoutSetting, HelpAndListingDoNotReadIt) {
    for (const char* option : {"--help", "--list"}) {
        SCOPED_TRACE(option);
        const SuiteScratch scratch(well_behaved_tool);
        const auto run = run_suite(test_programs::native_zorl_fake, {option}, scratch.path(), scratch.temporary(),
                                   {{"NATIVE_ZORL_TOOL_TIMEOUT", "never"}});
        // The text itself is of no concern here; that something was printed shows that the option
        // was carried out.
        EXPECT_NE(run.result.out, "");
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.exit_code, 0);
    }
}

TEST(ToolOutputSettings, AnUnusableValueStopsTheSuiteBeforeAnyTestStarts) {
    // Both variables are held to the same rules and give the same wording, so only the name in the
    // message changes between the rounds.
    for (const std::string variable : {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT"}) {
        // Which values are unusable: settings_test.cpp.
        for (const std::string value : {"0K"}) {
            SCOPED_TRACE(variable + "=`" + value + "`");
            const SuiteScratch scratch(well_behaved_tool);
            const auto run = run_suite(test_programs::native_zorl_fake, {"--test-threads", "2"}, scratch.path(), scratch.temporary(),
                                       {{variable, value}});
            EXPECT_EQ(run.result.out, "");
            EXPECT_EQ(with_settings_position(run.result.err),
                      "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\n" + variable + " is `" + value +
                          "`, should be a positive whole number of bytes, optionally followed by K, M or G.\n" +
                          backtrace_note);
            EXPECT_EQ(run.result.exit_code, 101);
            EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "the tool was run";
            EXPECT_TRUE(fs::is_empty(scratch.temporary()));
        }
    }
}

TEST(ToolOutputSettings, AnyPositiveByteCountIsAccepted) {
    // Which values are usable: settings_test.cpp.
    for (const char* value : {"1", "3M"}) {
        SCOPED_TRACE(value);
        const SuiteScratch scratch(well_behaved_tool);
        // The value is used for the limit and for the excerpt together. With `1` the tool's output
        // goes past the limit and the test fails in the ordinary way; with `3M` it passes.
        const auto run = run_suite(test_programs::native_zorl_fake, {"--exact", "native_list_empty"}, scratch.path(), scratch.temporary(),
                                   {{"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", value}, {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", value}});
        // This is the check that the values were accepted: a refused one would be reported here.
        // It has to hold for both values, whereas the exit status differs.
        EXPECT_EQ(run.result.err, "");
        // "No zorls.\n" is 10 bytes: only a limit that small fails the test.
        EXPECT_EQ(run.result.exit_code, std::string_view(value) == "1" ? 101 : 0) << run.result.out;
    }
}

// Without a time limit of its own, a tool run may take past the runner's
// 60-second notice about slow tests: the notice shows, then the test passes.
TEST(ToolTimeoutSetting, ADefaultBoundLetsASlowToolPassAfterTheNotice) {
    // The slow rule stands before the default rules, so it is the one used for `list`. The pause
    // is 62 seconds, two past the notice, and the expected line comes only after it, so a suite
    // that gave up early could not pass.
    const SuiteScratch scratch("list | sleep 62000 | stderr No zorls.\\n\n" + std::string(well_behaved_tool));
    const auto run = run_suite(test_programs::native_zorl_fake, {"--exact", "native_list_empty", "--test-threads", "2"},
                               scratch.path(), scratch.temporary());
    // Compared as a whole, which also shows that the notice appears once and before the result.
    // The notice takes a line of its own, and the name is then repeated with the result.
    EXPECT_EQ(normalised(run.result.out),
              "\nrunning 1 test\ntest native_list_empty has been running for over 60 seconds\n"
              "test native_list_empty ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; " +
                  registered_tests(1) + " filtered out; finished in X.XXs\n\n");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.exit_code, 0);
    // Shows that the tool was waited for. There is no upper bound as in the other tests, because
    // this run is meant to be long.
    EXPECT_GE(run.took, std::chrono::seconds(62));
}

// Every test's tool prints in a loop on one stream: each test fails at the
// output limit, and each report stays small and well-formed, the excerpt of
// each stream visible in it.
TEST(LoopingPrinter, EveryReportStaysSmallAndWellFormed) {
    // The reports are read by programs from outside the suite, at the fixed paths checked here.
    // Whether the Python module is installed is not tested, so where it is absent the test fails,
    // with the interpreter's error shown.
    if (system_expectations::windows || !fs::exists("/usr/bin/xmllint") || !fs::exists("/usr/bin/jq") ||
        !fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs xmllint, jq and Debian's python3 with junitparser";
    }
    // Runs one of the outside programs on a report and returns its streams and status. HOME is
    // removed so that nothing it would look up through that variable, such as a start-up file for
    // jq, has an influence on the result.
    auto check_with = [](const std::string& program, std::vector<std::string> arguments) {
        platform::ProcessSpec spec;
        spec.program = program;
        spec.arguments = std::move(arguments);
        spec.environment = {{"HOME", std::nullopt}};
        return platform::run_process(spec);
    };
    for (const std::string stream : {"stdout", "stderr"}) {
        // These two runs have no rule in the default script, so they are added by hand. Without
        // them their tests would not print in a loop, and the count of excerpts below would fall
        // short.
        std::string script = "live commune hello | spew " + stream + "\nlive commune communer | spew " + stream + "\n";
        std::istringstream rules{std::string(well_behaved_tool)};
        for (std::string rule; std::getline(rules, rule);) {
            // Keeps just the arguments of each default rule and replaces what the tool does: `stop
            // --all | stderr STOPPED:all\n` becomes `stop --all | spew stdout`. For a rule without
            // a separator, such as `cleanup-session`, find returns npos and substr keeps the
            // entire line.
            script += rule.substr(0, rule.find(" | ")) + " | spew " + stream + "\n";
        }
        for (const std::string format : {"junit", "json", "pretty", "terse"}) {
            SCOPED_TRACE(stream + ", " + format);
            const SuiteScratch scratch(script);
            // The limit is 1 MiB and the excerpt stays at its default of 32 KiB, which gives the
            // numbers used below. The unstable formats need both the `-Z` option and
            // TOOLCHAIN_BOOTSTRAP, which run_suite removes unless it is given.
            const auto run = run_suite(test_programs::native_zorl_fake,
                                       {"-Z", "unstable-options", "--format", format, "--test-threads", "4"},
                                       scratch.path(), scratch.temporary(),
                                       {{"TOOLCHAIN_BOOTSTRAP", "1"}, {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "1M"}});
            EXPECT_EQ(run.result.exit_code, 101);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(scratch.homes_left(), std::set<std::string>{});
            // A message for each test, of at most 32 KiB of text each, a line feed of it
            // written as 17 bytes in JUnit.
            const std::string& report = run.result.out;
            // The JUnit report is the largest. 32 KiB of 5-byte lines hold about 6553 line feeds,
            // each growing by 16 bytes, so one message takes about 137600 bytes, and 4 MiB has
            // room for 30 of them. Without an excerpt, each message alone would carry 1 MiB.
            EXPECT_LT(report.size(), 4u << 20);
            // 1048576 - 32768 = 1015808 bytes are left out, as the stream is cut at the limit
            // first and the excerpt is taken from what was kept. The JUnit and JSON forms below
            // contain the number as text, so a change of the limit has to be made there too.
            const std::string line = "\n[... " + std::to_string((1u << 20) - (32u << 10)) + " bytes left out ...]\n";
            // The same remark as each format has to write it. JUnit leaves the CDATA section for
            // every line feed and puts it down as a character reference, JSON escapes it, and the
            // two plain formats print it unchanged.
            const std::string shown = format == "junit"  ? "]]>&#xA;<![CDATA[[... 1015808 bytes left out ...]]]>&#xA;<![CDATA["
                                      : format == "json" ? "\\n[... 1015808 bytes left out ...]\\n"
                                                         : line;
            std::size_t excerpts = 0;
            // Counts all occurrences, going on one character after each match. As each tool floods
            // only one of its streams, each failed test contributes exactly one.
            for (auto at = report.find(shown); at != std::string::npos; at = report.find(shown, at + 1)) {
                ++excerpts;
            }
            EXPECT_EQ(excerpts, suite::registry().size()) << "every test shows its stream's excerpt";
            const fs::path file = scratch.path() / "report";
            // Written beside the temporary directory, not into it. The stream closes at the end of
            // the statement, so the programs started next read the complete report.
            std::ofstream(file, std::ios::binary) << report;
            if (format == "junit") {
                // With `--noout` the program only parses the document. A non-zero status means
                // that the XML is not well-formed, and its own message is then shown.
                const auto lint = check_with("/usr/bin/xmllint", {"--noout", file.string()});
                EXPECT_EQ(lint.exit_code, 0) << lint.err;
                // Prints two numbers: all test cases in the report, and those that have a result
                // entry and carry the remark in their captured output. Both must equal the number
                // of registered tests, so a test that is absent shows up as well as one without an
                // excerpt.
                const auto parsed = check_with(
                    "/usr/bin/python3",
                    {"-c",
                     "import sys, junitparser\n"
                     "cases = [c for s in junitparser.JUnitXml.fromfile(sys.argv[1]) for c in s]\n"
                     "print(len(cases), sum(1 for c in cases if c.result and 'bytes left out ...]' in c.system_out))",
                     file.string()});
                EXPECT_EQ(parsed.out, registered_tests() + " " + registered_tests() + "\n") << parsed.err;
            } else if (format == "json") {
                // The JSON report is a sequence of objects, which `-s` collects into one array.
                // For the failed tests the filter returns their number and whether all of them
                // contain the remark. The number matters, because jq's `all` is also true for an
                // empty array. The `\n` is decoded by jq and matches a real line feed.
                const auto parsed = check_with(
                    "/usr/bin/jq", {"-s", "-c",
                                    R"([.[] | select(.type == "test" and .event == "failed") | .stdout | contains(" bytes left out ...]\n")] | [length, all])",
                                    file.string()});
                EXPECT_EQ(parsed.out, "[" + registered_tests() + ",true]\n") << parsed.err;
            }
        }
    }
}

// Every way the process ends while tests are still making homes and running
// tools kills those tools with all they started and removes every home.
struct EarlyEnd {
    // Appears only in the trace that gtest adds to a failed check.
    std::string label;
    // The suite itself, or a shell that runs it; in the latter case the arguments hold the shell
    // script first and then the suite's path and options.
    std::string program;
    std::vector<std::string> arguments;
    Environment environment;
    // All of standard output in the form normalised() gives, so thread ids and durations are
    // written as `TID` and `X.XX`.
    std::string out;
    // Compared as it stands, without normalising, so it cannot hold a text that varies from run to
    // run.
    std::string err;
    std::string status;  ///< the suite's exit status as the shell reports it; empty: taken from the run
    // In milliseconds. It has to be long enough that the other tests are still waiting for their
    // tools when the suite ends, as otherwise there would be nothing left to kill.
    int tool_ms;         ///< how long every tool run but a failing `list` takes
};

// Every test makes a run that takes `ms`, except a failing `list`.
std::string slow_tool(int ms) {
    // Begins with a separator and ends with a line feed, so that it can be appended to any rule as
    // its last step.
    const std::string pause = " | sleep " + std::to_string(ms) + "\n";
    // `list` comes first and without a pause, so it fails at once and hides the slow default rule
    // for the same arguments added below. The two `live commune` runs have no default rule and get
    // one that only waits.
    std::string script = "list | exit 1\nlive commune hello" + pause + "live commune communer" + pause;
    std::istringstream rules{std::string(well_behaved_tool)};
    for (std::string rule; std::getline(rules, rule);) {
        // The pause follows the rule's own steps: `setup testid` still writes its marker and
        // message and then stays alive. A tool that is killed in this state has already done its
        // work in the home, which makes removing the home a real task.
        script += rule + pause;
    }
    return script;
}

// Ends the suite in up to three ways while many tools are running: by a first failure under
// `--fail-fast`, by a closed output pipe and by a full log device. For each it checks that the
// message is right and that neither homes nor processes remain.
TEST(EarlyEnd, LeavesNoHomeAndNoProcessBehind) {
    // Serves to compute the position and to supply the message for the first case; it is not run
    // through expected_report, whose summary is for a single selected test.
    const Failure list_failure{"check_equal", "", equality("list empty should exit 0", 1, 0)};
    // 64 threads are meant to have every test under way when `list` fails. The summary then counts
    // 0 passed and 1 failed, and the tests that were cut off are not mentioned at all.
    std::vector<EarlyEnd> ends = {
        {"fail_fast",
         test_programs::native_zorl_fake,
         {"-Z", "unstable-options", "--fail-fast", "--test-threads", "64"},
         {{"TOOLCHAIN_BOOTSTRAP", "1"}},
         "\nrunning " + registered_tests() + " tests\ntest native_list_empty ... FAILED\n\nfailures:\n\n---- native_list_empty stdout ----\n"
         "\nthread 'native_list_empty' (TID) panicked at tests\\native_zorl.cpp:" +
             position("native_list_empty", list_failure) + ":\n" + list_failure.message + "\n" + backtrace_note +
             "\n\nfailures:\n    native_list_empty\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
             "0 filtered out; finished in X.XXs\n\n",
         "", "",
         // Long enough that `list` fails first even where starting a process is slow (wine).
         30000},
    };
    // The other two ways need a POSIX shell and the device `/dev/full`, which Windows does not
    // have.
    if constexpr (!system_expectations::windows) {
        // `head` leaves after 10 bytes, so a later write of the suite fails with a broken pipe. In
        // the script `$0` is the suite and `$@` its options. The status of a pipeline is that of
        // `head`, so the suite's own is written to the path in SUITE_STATUS, and `echo` adds the
        // line feed seen in `101`.
        ends.push_back({"output_pipe_closed",
                         "/bin/sh",
                         {"-c", R"({ "$0" "$@"; echo $? >"$SUITE_STATUS"; } | head -c 10 >/dev/null)", test_programs::native_zorl_fake,
                          "--test-threads", "64"},
                         {},
                         "",
                         "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n",
                         "101\n", 1500});
        // Every write to `/dev/full` fails for want of space, so the run breaks off when the log
        // is written, while standard output still works. That is why the two opening lines are
        // expected there and the error on the other stream.
        ends.push_back({"full_device",
                         test_programs::native_zorl_fake,
                         {"--logfile", "/dev/full", "--test-threads", "64"},
                         {},
                         "warning: `--logfile` is deprecated\nrunning " + registered_tests() + " tests\n",
                         "error: io error when listing tests: Os { code: 28, kind: StorageFull, message: \"No space left "
                         "on device\" }\n",
                         "", 1500});
    }
    for (const auto& c : ends) {
        // How far each test has got when the suite ends differs from run to run, so every way is
        // tried twice, each time with a new scratch directory.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(c.label + ", round " + std::to_string(round));
            const SuiteScratch scratch(slow_tool(c.tool_ms));
            Environment environment = c.environment;
            // Set for every case, although only the shell script reads it; the path lies outside
            // the directory searched for homes.
            environment.emplace_back("SUITE_STATUS", (scratch.path() / "status").string());
            const auto run = run_suite(c.program, c.arguments, scratch.path(), scratch.temporary(), environment);
            EXPECT_EQ(normalised(run.result.out), c.out);
            EXPECT_EQ(run.result.err, c.err);
            // Where the suite is started directly, its status is that of the child. Under the
            // shell the child's status belongs to the pipeline, and the written one is used.
            if (c.status.empty()) {
                EXPECT_EQ(run.result.exit_code, 101);
            } else {
                EXPECT_EQ(read_file(scratch.path() / "status"), c.status);
            }
            EXPECT_EQ(scratch.homes_left(), std::set<std::string>{});
            EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
            // The first case has tools that sleep for 30 seconds, so staying below 10 shows that
            // they were killed and not waited for.
            EXPECT_LT(run.took, std::chrono::seconds(10));
        }
    }
}

// Lets strace answer every attempt to remove something with a permission error, and checks that
// each folder left is named in a warning while the test's result and the exit status stay those of
// a passing run.
TEST(TestHomes, AHomeThatCannotBeRemovedIsNamedInAWarning) {
    if (system_expectations::windows || !fs::exists("/usr/bin/strace")) {
        GTEST_SKIP() << "needs strace";
    }
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer keeps files of its own in TMPDIR and removes them with the calls this test fails";
#endif
    const SuiteScratch scratch(well_behaved_tool);
    // Every removal of a file or directory fails.
    const auto run = run_suite("/usr/bin/strace",
                               {"-f", "-o", "/dev/null", "-e", "trace=unlink,unlinkat,rmdir", "-e",
                                "inject=unlink,unlinkat,rmdir:error=EACCES", test_programs::native_zorl_fake, "--exact",
                                "native_list_empty"},
                               // In a sanitizer build: the leak checker cannot work under a tracer.
                               scratch.path(), scratch.temporary(), {{"ASAN_OPTIONS", "detect_leaks=0"}});
    // The home, and the suite's own folder beside it with the home's private folder in it.
    const auto left = scratch.homes_left();
    // The two entries are read by their place in the set, so any other number has to end the test
    // here; taking the first or last element of an empty set would be undefined.
    ASSERT_EQ(left.size(), 2u);
    // The set is sorted by path, and within one directory `.native_zorl-` comes before `.tmp`,
    // because `n` sorts before `t`. So the first entry is the suite's folder and the last one the
    // home.
    const std::string suite_folder = *left.begin();
    const std::string home = *left.rbegin();
    // Confirms the assumption about the order. If the naming changed, the expected warnings below
    // would otherwise be built from exchanged paths.
    ASSERT_TRUE(fs::path(suite_folder).filename().string().starts_with(".native_zorl-")) << suite_folder;
    const std::string denied = ": Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n";
    // The order is part of the check: first the home, then the private folder inside the suite's
    // own, then that folder itself. The private folder has the same name as the home it belongs
    // to, so its path is put together from the two entries.
    EXPECT_EQ(run.result.err, "warning: could not remove test home " + home + denied +
                                  "warning: could not remove the suite's folder " +
                                  (fs::path(suite_folder) / fs::path(home).filename()).string() + denied +
                                  "warning: could not remove the suite's folder " + suite_folder + denied);
    EXPECT_EQ(normalised(run.result.out), "\nrunning 1 test\ntest native_list_empty ... ok\n\ntest result: ok. 1 passed; "
                                          "0 failed; 0 ignored; 0 measured; " + registered_tests(1) + " filtered out; finished in X.XXs\n\n");
    // Folders that could not be removed do not make the run fail.
    EXPECT_EQ(run.result.exit_code, 0);
}

// Runs the whole suite where file descriptors are scarce, so that making and removing homes may
// fail at any point. How many tests fail depends on timing, so neither the report nor the exit
// status is compared; what must agree are the warnings and the folders really left.
TEST(TestHomes, UnderATightLimitOnOpenFilesEveryHomeLeftIsNamed) {
    if (system_expectations::windows) {
        GTEST_SKIP() << "needs a POSIX shell";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers check memory through pipes of their own, which this limit denies";
#endif
    const SuiteScratch scratch(well_behaved_tool);
    // The limit is set in the shell and kept across `exec`, which replaces the shell by the suite.
    // `$0` is the suite's path and `$@` its options.
    const auto run = run_suite("/bin/sh", {"-c", R"(ulimit -n 32 && exec "$0" "$@")", test_programs::native_zorl_fake, "--test-threads", "8"},
                               scratch.path(), scratch.temporary());
    // Each home left, and each folder of the suite's own beside the homes, is
    // named; so may be a private folder within the latter, which a later try
    // at its parent may still remove.
    std::set<std::string> named;
    // Every line on standard error must be a warning of the one expected form with error code 24,
    // the one POSIX systems commonly give for too many open files.
    std::istringstream lines(run.result.err);
    const std::regex warning(
        R"(warning: could not remove (test home|the suite's folder) (.*): Os \{ code: 24, .*)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, warning)) {
            // Recorded as a failure without leaving the loop, so all unexpected lines are shown
            // and the later warnings are still collected.
            ADD_FAILURE() << "unexpected line on standard error: " << line;
        } else if (fs::path(match[2].str()).parent_path() == scratch.temporary()) {
            // Only entries directly in the temporary directory are kept, as homes_left lists no
            // deeper level. A warning for a nested folder has a different parent and is passed
            // over.
            named.insert(match[2]);
        }
    }
    // Equality of the sets works in both directions: a folder left without a warning fails, and so
    // does a warning for a folder that is gone after all.
    EXPECT_EQ(scratch.homes_left(), named);
    EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
}

}  // namespace
