// The GitHub Actions workflow commands driven directly: whole lines compared
// with a table, and with what the Actions toolkit (@actions/core, run by node)
// writes for the same annotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "report_test_support.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/output/stop_commands_frame.hpp"
#include "runner/settings/run_config.hpp"
#include "runner/text/control_marks.hpp"

namespace {

using namespace std::chrono_literals;
using report_test::finished;
using report_test::record;

using report_test::CapturedOutput;

// One failure to annotate and the whole line it must give, final line feed included. The table
// test and the comparison with the toolkit both walk the same rows, so a row added here is checked
// twice, the second time without reading expected.
struct Annotation {
    const char* title;
    const char* file;
    std::uint32_t line;
    std::uint32_t column;
    // A std::string and not a pointer like the title, because the test of a long text builds its
    // message of over 100,000 bytes at run time.
    std::string message;
    std::string expected;
};

// The suite's sources as the repository holds them: below "suite".
const std::vector<Annotation> annotations = {
    {"plain", "tests/native_zorl.cpp", 12, 5, "deliver should exit 0",
     "::error title=plain,file=suite/tests/native_zorl.cpp,line=12,col=5::deliver should exit 0\n"},
    {"percent", "tests/native_zorl.cpp", 1, 1, "100% done, %0A is not a line feed",
     "::error title=percent,file=suite/tests/native_zorl.cpp,line=1,col=1::100%25 done, %250A is not a line "
     "feed\n"},
    {"line_ends", "tests/native_zorl.cpp", 7, 9, "left: 3\nright: 0\r\nend\r",
     "::error title=line_ends,file=suite/tests/native_zorl.cpp,line=7,col=9::left: 3%0Aright: 0%0D%0Aend%0D\n"},
    {"colons_and_commas", "tests/a:b,c.cpp", 2, 3, "a: b, c :: d,,",
     "::error title=colons_and_commas,file=suite/tests/a%3Ab%2Cc.cpp,line=2,col=3::a: b, c :: d,,\n"},
    {"title: with, marks%", "tests\\windows\\style.cpp", 4, 1, "::warning::not a command",
     "::error title=title%3A with%2C marks%25,file=suite/tests/windows/style.cpp,line=4,col=1::::warning::not a "
     "command\n"},
    {"unicode", "tests/n\xC3\xA4me.cpp", 3, 14, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\xA6\n\xE2\x80\xA8" "end",
     "::error title=unicode,file=suite/tests/n\xC3\xA4me.cpp,line=3,col=14::caf\xC3\xA9 \xE2\x9C\x93 "
     "\xF0\x9F\x90\xA6%0A\xE2\x80\xA8" "end\n"},
    {"empty_message", "tests/native_zorl.cpp", 5, 2, "",
     "::error title=empty_message,file=suite/tests/native_zorl.cpp,line=5,col=2::\n"},
    {"controls", "tests/native_zorl.cpp", 6, 1, "\x1B[31mred\x1B[0m \x07\x7F\xC2\x9B\xE2\x80\xAE\t\xFF",
     "::error title=controls,file=suite/tests/native_zorl.cpp,line=6,col=1::\\x1B[31mred\\x1B[0m "
     "\\x07\\x7F\\u{9B}\\u{202E}\t\xEF\xBF\xBD\n"},
};

// Plays a run through the annotation formatter and hands back what it wrote. The config and the
// captured output live as long as one test, so a test that asks for commands more than once has to
// clear out.text in between, or the second answer begins with the first.
class GithubAnnotations : public ::testing::Test {
protected:
    // Test records name files from inside the suite, while annotations need paths from the
    // repository's root. With this setting tests/native_zorl.cpp comes out as
    // suite/tests/native_zorl.cpp.
    GithubAnnotations() { config.reports.source_directory = "suite"; }

    // The commands written for these results, one by one, and for a slow
    // notice of `slow` when given.
    std::string commands(const std::vector<runner::FinishedTest>& results, const runner::TestRecord* slow = nullptr) {
        runner::SideReportContext context{config, out};
        auto formatter = runner::make_github_annotations(context);
        runner::RunTally tally;
        formatter->begin_run(results.size(), std::nullopt);
        // The slow notice is given before any result, so its warning comes first in the text.
        if (slow != nullptr) {
            formatter->note_slow_test(*slow);
        }
        for (const auto& result : results) {
            formatter->announce_test(*result.record);
            formatter->report_result(result, tally);
            // The tally is brought up to date after the report, so the formatter sees the counts
            // as they stood before this result. A copy is added, because the results are const and
            // belong to the caller.
            tally.add(runner::FinishedTest(result));
        }
        formatter->end_run(tally);
        // This is everything captured so far, not only what this call wrote.
        return out.text;
    }

    // Gives the test itself the position 1:1 and the failure detail the annotation's own. The
    // first row therefore shows which one wins: its detail says 12:5, and the line must hold
    // line=12,col=5. The record is local, which is enough because the text is returned by value
    // before the record goes away.
    std::string failure_command(const Annotation& annotation) {
        runner::TestRecord test = record(annotation.title);
        test.source_file = annotation.file;
        test.start_line = 1;
        test.start_col = 1;
        auto result = finished(test, runner::TestOutcome::failed());
        result.failure = runner::FailureDetail{annotation.message, {annotation.file, annotation.line, annotation.column}};
        return commands({result});
    }

    runner::RunConfig config;
    CapturedOutput out;
};

// The rows hold two sets of escapes. A message has its percent signs and line ends escaped, so a
// printed %0A becomes %250A and stays text; a property also has colons and commas escaped, so
// a:b,c.cpp becomes a%3Ab%2Cc.cpp. Backslashes in a path turn into slashes. Control characters in
// a message become visible marks first, except for the tab, and the invalid byte FF becomes
// U+FFFD.
TEST_F(GithubAnnotations, FailureGivesOneErrorWithEscapedTextAndProperties) {
    for (const auto& annotation : annotations) {
        out.text.clear();
        EXPECT_EQ(failure_command(annotation), annotation.expected) << annotation.title;
    }
}

// Without a failure detail the message is taken from the outcome and the position from the test's
// start: 40:1 for the first test, 50:3 for the second.
TEST_F(GithubAnnotations, FailureWithoutDetailUsesOutcomeAndTestPosition) {
    runner::TestRecord slow_test = record("slow_one");
    slow_test.source_file = "tests/native_zorl.cpp";
    slow_test.start_line = 40;
    slow_test.start_col = 1;
    runner::TestRecord note_test = record("should_fail");
    note_test.source_file = "tests/native_zorl.cpp";
    note_test.start_line = 50;
    note_test.start_col = 3;
    runner::TestRecord fine = record("fine");
    runner::TestRecord skipped = record("skipped");
    skipped.ignored = true;

    // The same record is given as a slow test and as a result over its limit, so it must give two
    // lines, a warning and an error. The passed and the ignored test are there to give none.
    const std::string written = commands(
        {finished(slow_test, runner::TestOutcome::over_time_limit(), {}, 61s),
         finished(note_test, runner::TestOutcome::failed_with("test did not panic as expected at "
                                                              "tests/native_zorl.cpp:50:3")),
         finished(fine, runner::TestOutcome::passed()), finished(skipped, runner::TestOutcome::ignored())},
        &slow_test);
    // The whole text is compared, so a stray line for the passed or the ignored test would fail
    // here too.
    EXPECT_EQ(written,
              "::warning title=slow_one,file=suite/tests/native_zorl.cpp,line=40,col=1::test slow_one has been "
              "running for over 60 seconds\n"
              "::error title=slow_one,file=suite/tests/native_zorl.cpp,line=40,col=1::time limit exceeded\n"
              "::error title=should_fail,file=suite/tests/native_zorl.cpp,line=50,col=3::test did not panic as "
              "expected at tests/native_zorl.cpp:50:3\n");
}

// Properties without a value are left out altogether, not written empty; the title alone remains,
// and the outcome supplies the message.
TEST_F(GithubAnnotations, NoFileNoPositionGivesNoSuchProperties) {
    runner::TestRecord test = record("nowhere");
    EXPECT_EQ(commands({finished(test, runner::TestOutcome::failed())}), "::error title=nowhere::test failed\n");
}

// A repository that only runs the suite has no file at the annotation's
// path: the message itself says which tool run failed and how it ended.
TEST_F(GithubAnnotations, FailureNamesTheLastToolRunBeforeItAndHowItEnded) {
    runner::TestRecord test = record("native_deliver");
    auto result = finished(test, runner::TestOutcome::failed());
    result.failure = runner::FailureDetail{"deliver stderr should contain 'SENT', got: \x1B[1mno\x1B[0m\n",
                                           {"tests/native_zorl.cpp", 30, 5}};
    runner::ProcessStep setup;
    setup.command = "zorl setup recvr";
    setup.exit_code = 0;
    setup.ending = "0";
    runner::ProcessStep deliver;
    deliver.command = "zorl deliver recvr 'a, b: c'";
    deliver.exit_code = 3;
    deliver.ending = "3";
    runner::ProcessStep cleanup;
    cleanup.command = "zorl stop recvr";
    // No exit code is set here, and the ending starts with "none: ". The report has to turn such
    // an ending into "no exit code: " and the reason.
    cleanup.ending = "none: killed at the suite's time limit";
    result.steps = {setup, deliver, cleanup};
    // Two of the three steps came before the failure, so the last of them is steps[1], the deliver
    // run with exit code 3. The cleanup at steps[2] ran later and must not be named, although it
    // is the last in the list.
    result.failure->steps_before = 2;
    EXPECT_EQ(commands({result}),
              "::error title=native_deliver,file=suite/tests/native_zorl.cpp,line=30,col=5::deliver stderr should "
              "contain 'SENT', got: \\x1B[1mno\\x1B[0m%0A%0AThe last tool run before the failure:%0Azorl deliver "
              "recvr 'a, b: c'%0AIt ended with exit code 3.\n");

    // The steps were copied into the result, so the change is made there; a change to the local
    // deliver would not reach the report. The second pass covers a run in the background that had
    // no exit code.
    result.steps[1].background = true;
    result.steps[1].exit_code.reset();
    result.steps[1].ending = "none: killed at the suite's time limit";
    out.text.clear();
    EXPECT_EQ(commands({result}),
              "::error title=native_deliver,file=suite/tests/native_zorl.cpp,line=30,col=5::deliver stderr should "
              "contain 'SENT', got: \\x1B[1mno\\x1B[0m%0A%0AThe last tool run before the failure, run in the "
              "background:%0Azorl deliver recvr 'a, b: c'%0AIt ended with no exit code: killed at the suite's time limit.\n");
}

// The message is 5 bytes of head, 100,000 times x, a two-byte character and "tail". The line must
// keep both ends and drop from the middle, without splitting the character that stands right after
// the last x.
TEST_F(GithubAnnotations, LongFailureTextIsBoundedAtACharacter) {
    const std::string message = "head\n" + std::string(100'000, 'x') + "\xC3\xA9tail";
    const std::string line = failure_command({"long", "tests/a.cpp", 1, 1, message, {}});
    ASSERT_EQ(line.back(), '\n');
    // The first line feed is also the last byte: the one after "head" was escaped, so the
    // annotation is still a single command.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_LT(line.size(), 17'000u);
    EXPECT_TRUE(line.starts_with("::error title=long,file=suite/tests/a.cpp,line=1,col=1::head%0Axxx"));
    EXPECT_TRUE(line.ends_with("\xC3\xA9tail\n"));
    // Every byte is either kept or counted as left out.
    const std::string note = "%0A\xE2\x80\xA6 ";
    // The note is an escaped line feed, an ellipsis and a space, followed by the number of bytes
    // dropped. The escaped line feed after "head" is followed by x and does not match.
    const auto at = line.find(note);
    ASSERT_NE(at, std::string::npos);
    const std::size_t left_out = std::stoul(line.substr(at + note.size()));
    // Neither the properties nor the head or tail hold an x, so counting x checks the number in
    // the note. Were 84,000 bytes reported as left out, exactly 16,000 x would have to remain.
    EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), 'x')), 100'000 - left_out);
}

// What reaches standard output in pieces, and what the frame makes of it
// with the token "T": only a line the Actions runner would read as a command
// is framed, and the frame closes at the first line end after it.
TEST(StopCommandsFrame, FramesOnlyLinesThatWouldBeCommands) {
    // A frame can take in ordinary lines of the same piece: in the second row b stands before the
    // closing line. A carriage return starts a line for the purpose of opening a frame, as in the
    // row with x, yet the frame there closes only after the line feed behind "next".
    const struct {
        std::vector<std::string> writes;
        std::string expected;
    } cases[] = {
        {{"ok\n", "two words :: here\n"}, "ok\ntwo words :: here\n"},
        {{"a\n::error file=forged.cpp,line=7::X\nb\n"}, "a\n::stop-commands::T\n::error file=forged.cpp,line=7::X\nb\n::T::\n"},
        {{"  \t::warning::w\n"}, "::stop-commands::T\n  \t::warning::w\n::T::\n"},
        {{"##[error]old form\n"}, "::stop-commands::T\n##[error]old form\n::T::\n"},
        {{"\xC2\xA0\xE2\x80\x83::error::x\n"}, "::stop-commands::T\n\xC2\xA0\xE2\x80\x83::error::x\n::T::\n"},
        {{"x\r::error::cr\rnext\n"}, "x\r::stop-commands::T\n::error::cr\rnext\n::T::\n"},
        // A JSON line's line feeds are escapes: never a line of their own.
        {{"{\"stdout\":\"\\n::error::x\"}\n"}, "{\"stdout\":\"\\n::error::x\"}\n"},
        // Not at a line's start.
        {{"got: ", "::error::x\n"}, "got: ::error::x\n"},
        // Blanks so far, then the command in the next piece: the frame opens
        // after the blanks, which the runner trims from its line too.
        {{"    ", "::error::x\n"}, "    ::stop-commands::T\n::error::x\n::T::\n"},
        // A command cut between pieces; the frame stays open until a line ends.
        {{"head\n:", ":error::x", " more\n", "tail\n"}, "head\n::stop-commands::T\n::error::x more\n::T::\ntail\n"},
        // Each command line gets a frame of its own piece.
        {{"::a::\n", "fine\n", "::b::\n"}, "::stop-commands::T\n::a::\n::T::\nfine\n::stop-commands::T\n::b::\n::T::\n"},
    };
    for (const auto& c : cases) {
        // A frame remembers what earlier pieces left open, so each case needs its own. In the row
        // with "head" the first piece ends in a single colon; only the next piece shows that it
        // begins a command, and the opening line must still come out ahead of that colon.
        runner::StopCommandsFrame frame("T");
        std::string written;
        for (const auto& piece : c.writes) {
            frame.pass(piece, [&written](std::string_view bytes) { written += bytes; });
        }
        // What finish returns belongs to the output too. A frame still open would otherwise leave
        // command handling stopped for everything printed later.
        written += frame.finish();
        EXPECT_EQ(written, c.expected) << c.writes.front();
    }
    // A frame open at the end is closed on a line of its own.
    runner::StopCommandsFrame frame("T");
    std::string written;
    frame.pass("::x", [&written](std::string_view bytes) { written += bytes; });
    // The piece had no line end, so finish must supply a line feed before the closing line; glued
    // to "::x" it would not be read as a command.
    EXPECT_EQ(written + frame.finish(), "::stop-commands::T\n::x\n::T::\n");
    const std::string token = runner::StopCommandsFrame::random_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two tokens in a row must differ, because output that held the right token on a line of its
    // own could end the frame early.
    EXPECT_NE(token, runner::StopCommandsFrame::random_token());
}

// A JSON string of UTF-8 text.
std::string json_string(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Six characters and the closing null fit in eight bytes, since the value is below
            // 0x20 here.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// What @actions/core writes for an error annotation: it writes the command on
// standard output. The toolkit is looked for where the build says
// (NATIVE_ZORL_NPM_CHECKERS), as `npm install --prefix DIR @actions/core`
// puts it.
class ActionsToolkit : public GithubAnnotations {
protected:
    // Skips the tests, instead of failing them, where the toolkit cannot be run. A skip returns
    // from here at once and the test's body does not run, so the bodies can rely on node and core
    // being set.
    void SetUp() override {
        if (system_expectations::windows) {
            GTEST_SKIP() << "node is a program of the build host; a Windows process cannot start it";
        }
        node = report_test::find_tool("node");
        core = std::filesystem::path(NPM_CHECKERS) / "node_modules" / "@actions" / "core" / "lib" / "core.js";
        if (node.empty() || !std::filesystem::exists(core)) {
            GTEST_SKIP() << "node or @actions/core is missing: npm install --prefix " << NPM_CHECKERS
                         << " @actions/core";
        }
    }

    // Runs one function of the toolkit in node and returns what the checker run gives back. The
    // function's name is put into the script as it is, so it must be one the module exports, and
    // properties must already be the text of a JSON object.
    std::string toolkit_command(std::string_view function, std::string_view message,
                                const std::string& properties) {
        const std::string script = "import * as core from " + json_string(core.generic_string()) +
                                   ";\nconst chunks = [];\nfor await (const chunk of process.stdin) chunks.push(chunk);\n"
                                   "const {message, properties} = JSON.parse(Buffer.concat(chunks).toString('utf8'));\n"
                                   "core." + std::string(function) + "(message, properties);\n";
        // The message travels on standard input as JSON and not inside the script, so its quotes
        // and line feeds need no further escapes.
        const std::string input = "{\"message\": " + json_string(message) + ", \"properties\": " + properties + "}";
        // The input type makes node take the script as a module, which its import statement and
        // the top-level await need.
        return report_test::run_checker(node, "npm's @actions/core", {"--input-type=module", "-e", script}, input);
    }

    std::string node;
    std::filesystem::path core;
};

// Joining the path, turning its backslashes and marking control characters is done here before the
// toolkit is asked, since those are steps of the runner. What is left to compare is the escaping,
// the order of the properties and the shape of the line.
TEST_F(ActionsToolkit, ErrorLinesEqualTheToolkits) {
    for (const auto& annotation : annotations) {
        out.text.clear();
        std::string file = std::string("suite/") + annotation.file;
        std::replace(file.begin(), file.end(), '\\', '/');
        const std::string properties = "{\"title\": " + json_string(annotation.title) + ", \"file\": " +
                                       json_string(file) + ", \"startLine\": " + std::to_string(annotation.line) +
                                       ", \"startColumn\": " + std::to_string(annotation.column) + "}";
        EXPECT_EQ(failure_command(annotation),
                  toolkit_command("error", runner::with_marks(annotation.message), properties))
            << annotation.title;
    }
}

// No results are passed, so the warning is the whole text. The name holds a comma, a colon and a
// percent sign: all three are escaped in the title, but only the percent sign in the message.
TEST_F(ActionsToolkit, SlowWarningEqualsTheToolkits) {
    runner::TestRecord test = record("slow, really: 100%");
    test.source_file = "tests/native_zorl.cpp";
    test.start_line = 8;
    test.start_col = 2;
    EXPECT_EQ(commands({}, &test),
              toolkit_command("warning", "test slow, really: 100% has been running for over 60 seconds",
                              R"({"title": "slow, really: 100%", "file": "suite/tests/native_zorl.cpp", )"
                              R"("startLine": 8, "startColumn": 2})"));
}

}  // namespace
