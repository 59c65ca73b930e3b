// The json report driven directly: whole event lines compared, and jq as an
// independent reader of every line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "report_test_support.hpp"
#include "runner/console/report_formats.hpp"
#include "runner/console/report_formatter.hpp"

namespace {

using namespace std::chrono_literals;
using Kind = runner::TestOutcome::Kind;

// Keeps every write apart, so that a line written in two pieces shows.
class CapturedOutput final : public runner::ReportOutput {
public:
    // Each call to write or write_coloured adds one element, so the number and edges of the pieces
    // show how the formatter split its output.
    std::vector<std::string> pieces;

    // The bytes are copied into a string of their own, since a string_view does not keep its text
    // alive after the call.
    void write(std::string_view bytes) override { pieces.emplace_back(bytes); }
    // The colour is dropped but the word still becomes a piece of its own, so a coloured word
    // inside an event would fail the whole-line check in events().
    void write_coloured(std::string_view word, runner::Colour) override { pieces.emplace_back(word); }

    std::string text() const {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        return all;
    }
};

using report_test::finished;
using report_test::record;

// Runs jq with `args` over `input`; fails the test when jq is missing or
// rejects the input.
std::string jq(std::vector<std::string> args, const std::string& input) {
    // Being static, the path is looked up on the first call only and shared by the later ones,
    // which matters to the test that runs jq once per escaping case.
    static const std::string program = report_test::find_tool("jq");
    return report_test::run_checker(program, "jq", std::move(args), input);
}

// GoogleTest builds a new fixture for each test, so options, captured pieces and formatter never
// carry over from one test to another. Within a test the one formatter serves all calls.
class JsonReport : public ::testing::Test {
protected:
    // Must stay declared before the formatter, as must out: members are initialised in declaration
    // order and the formatter is made from both.
    runner::RunOptions options;
    CapturedOutput out;
    std::unique_ptr<runner::ReportFormatter> formatter = runner::make_json_formatter({options, out, true});

    // Every event must be one whole line in one write.
    std::string events() const {
        for (const auto& piece : out.pieces) {
            // The first line feed must also be the last byte. The check for an empty piece is
            // needed because size() - 1 would wrap round to npos there, which is also what find
            // returns, and the comparison would hold. The expectation does not stop the loop, so
            // every bad piece is reported.
            EXPECT_TRUE(!piece.empty() && piece.find('\n') == piece.size() - 1) << "not one line: " << piece;
        }
        return out.text();
    }

    // Returns only the event of this result, because the earlier pieces are cleared first. The
    // formatter itself is kept, so calling this in a loop also shows that one result leaves
    // nothing behind in the next one's line.
    std::string result_line(const runner::FinishedTest& result) {
        out.pieces.clear();
        formatter->report_result(result, runner::RunTally{});
        return events();
    }
};

TEST_F(JsonReport, RunWritesOneEventPerCallInCallOrder) {
    const auto a = record("a_passes");
    auto b = record("b_slow_fails");
    auto c = record("c_ignored");
    c.ignored = true;
    c.ignore_reason = "not today";

    // Without a seed the started event has no shuffle_seed member at all, rather than a null or a
    // zero.
    formatter->begin_run(3, std::nullopt);
    formatter->announce_test(a);
    // Both tests are announced before either has a result, as when tests overlap. The events are
    // tied together by name, not by nesting or position.
    formatter->announce_test(b);
    formatter->report_result(finished(a, runner::TestOutcome::passed(), "printed\n"), {});
    // The timeout event only notes that the test is slow and does not end it: the failed event of
    // the same test still follows.
    formatter->note_slow_test(b);
    formatter->report_result(finished(b, runner::TestOutcome::failed(), "\nthread 'b' panicked\n"), {});
    formatter->announce_test(c);
    formatter->report_result(finished(c, runner::TestOutcome::ignored()), {});
    runner::RunTally tally;
    tally.total = 3;
    tally.passed = 1;
    tally.failed = 1;
    tally.ignored = 1;
    // Filtered tests are counted apart from the total, which is 3 = 1 passed + 1 failed + 1
    // ignored.
    tally.filtered_out = 18;
    tally.elapsed = 1'250'000'000ns;
    EXPECT_FALSE(formatter->end_run(tally));

    // The comparison pins the order of members too: started and timeout events put the event
    // before the name, result events put the name first. The text "printed\n" of a_passes is
    // absent because a passed test's output is hidden unless show_output is set.
    EXPECT_EQ(events(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a_passes\" }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"b_slow_fails\" }\n"
              "{ \"type\": \"test\", \"name\": \"a_passes\", \"event\": \"ok\" }\n"
              "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"b_slow_fails\" }\n"
              "{ \"type\": \"test\", \"name\": \"b_slow_fails\", \"event\": \"failed\", "
              "\"stdout\": \"\\nthread 'b' panicked\\n\" }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"c_ignored\" }\n"
              "{ \"type\": \"test\", \"name\": \"c_ignored\", \"event\": \"ignored\", \"message\": \"not today\" }\n"
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1, \"ignored\": 1, "
              "\"measured\": 0, \"filtered_out\": 18, \"exec_time\": 1.25 }\n");
}

// The return value and the suite's event must agree: no failures gives true and "ok". The elapsed
// time is left at its default here, and exec_time is still written, as 0.
TEST_F(JsonReport, EndRunSucceedsOnlyWithoutFailures) {
    runner::RunTally tally;
    tally.total = 2;
    tally.passed = 2;
    EXPECT_TRUE(formatter->end_run(tally));
    EXPECT_EQ(events(),
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0 }\n");
}

TEST_F(JsonReport, StartedEventCarriesTheShuffleSeed) {
    // This is 2^64 - 1, the largest 64-bit unsigned value. It would come out negative through a
    // signed type and rounded through a double, so the expected text holds only if the seed is
    // printed as an unsigned integer.
    formatter->begin_run(21, 18446744073709551615ULL);
    EXPECT_EQ(events(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 21, "
              "\"shuffle_seed\": 18446744073709551615 }\n");
}

TEST_F(JsonReport, ResultMembersFollowOutcomeOutputAndShowOutput) {
    const auto t = record("t");
    // Named "t" as well, so that every case shares the same expected beginning. The reason belongs
    // to the record, while the event comes from the outcome.
    auto reasoned = record("t");
    reasoned.ignore_reason = "flaky \"net\"";
    struct Case {
        const char* what;
        bool show_output;
        runner::FinishedTest result;
        // Pasted directly after the event's closing quote, so a non-empty value has to begin with
        // a comma and a space.
        std::string expected_members;  // after type, name and event
    };
    // The optional members keep one order: exec_time, then stdout, then message or reason. A test
    // over its limit explains itself under "reason", other outcomes under "message". A duration of
    // 0ns still writes exec_time, while a result given no duration has no such member.
    const std::vector<Case> cases = {
        {"passed output is hidden", false, finished(t, runner::TestOutcome::passed(), "out\n"), ""},
        {"passed output shown on request", true, finished(t, runner::TestOutcome::passed(), "out\n"),
         R"(, "stdout": "out\n")"},
        {"empty output never shown", true, finished(t, runner::TestOutcome::passed()), ""},
        {"failed without output", false, finished(t, runner::TestOutcome::failed()), ""},
        {"failed output is raw, message apart", false,
         finished(t, runner::TestOutcome::failed_with("test did not panic as expected"), "out\n"),
         R"(, "stdout": "out\n", "message": "test did not panic as expected")"},
        {"message without output", false, finished(t, runner::TestOutcome::failed_with("m")),
         R"(, "message": "m")"},
        {"over the limit", false, finished(t, runner::TestOutcome::over_time_limit(), "o", 1'500'000'000ns),
         R"(, "exec_time": 1.5, "stdout": "o", "reason": "time limit exceeded")"},
        {"ignored without reason", false, finished(t, runner::TestOutcome::ignored()), ""},
        {"ignored with reason", false, finished(reasoned, runner::TestOutcome::ignored()),
         R"(, "message": "flaky \"net\"")"},
        {"time of a passed test", false, finished(t, runner::TestOutcome::passed(), {}, 2s), R"(, "exec_time": 2)"},
        {"time of zero", false, finished(t, runner::TestOutcome::failed(), {}, 0ns), R"(, "exec_time": 0)"},
    };
    for (const auto& c : cases) {
        // The formatter already exists at this point, so the case relies on it looking at this
        // same options object when it reports, not on a setting taken over at construction.
        options.show_output = c.show_output;
        std::string event;
        switch (c.result.outcome.kind) {
        case Kind::Passed: event = "ok"; break;
        case Kind::Ignored: event = "ignored"; break;
        // Covers a plain failure, a failure with a message and a test over its time limit, which
        // all share the event "failed".
        default: event = "failed";
        }
        EXPECT_EQ(result_line(c.result),
                  R"({ "type": "test", "name": "t", "event": ")" + event + "\"" + c.expected_members + " }\n")
            << c.what;
    }
}

TEST_F(JsonReport, SecondsAreShortestWithoutExponent) {
    const auto t = record("t");
    // Trailing zeros of the fraction go, but those of whole numbers stay: 100s is "100", and
    // 15'300'000ns is "0.0153". One nanosecond needs all nine decimals, where a general number
    // format would switch to an exponent. The last case has 15 significant digits, so a lower
    // precision would show.
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {2s, "2"},
        {100s, "100"},
        {15'300'000ns, "0.0153"},
        {153'000'000ns, "0.153"},
        {1ns, "0.000000001"},
        {1'000'000'001ns, "1.000000001"},
        {123'456'789'012'345ns, "123456.789012345"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(result_line(finished(t, runner::TestOutcome::passed(), {}, time)),
                  R"({ "type": "test", "name": "t", "event": "ok", "exec_time": )" + text + " }\n")
            << time.count() << "ns";
    }
}

// Captured output goes through the same escaping as every text value, after
// invalid UTF-8 has been replaced.
const std::vector<std::pair<std::string, std::string>> escaping_cases = {
    {"say \"hi\"", R"(say \"hi\")"},
    {"C:\\dir\\file", R"(C:\\dir\\file)"},
    {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
    {std::string("nul\0end", 7), R"(nul\u0000end)"},
    {"\x01\x1b[31m\x1f", R"(\u0001\u001b[31m\u001f)"},
    {"del\x7f", R"(del\u007f)"},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    {"cut \xe2\x82", "cut \xef\xbf\xbd"},
    {"slash / and space", "slash / and space"},
};

TEST_F(JsonReport, EscapesTextValuesByteByByte) {
    const auto t = record("t");
    for (const auto& [raw, escaped] : escaping_cases) {
        // A failed outcome is used because its output is written without show_output being set.
        // The NUL case is built with an explicit length of 7, since a plain literal would end at
        // the NUL. The cut-off sequence of two bytes becomes a single replacement character.
        EXPECT_EQ(result_line(finished(t, runner::TestOutcome::failed(), raw)),
                  R"({ "type": "test", "name": "t", "event": "failed", "stdout": ")" + escaped + "\" }\n")
            << raw;
    }
    // Names and messages are escaped alike.
    const auto odd = record("odd\t\"name\"");
    EXPECT_EQ(result_line(finished(odd, runner::TestOutcome::failed_with("line\nbreak\\"))),
              R"({ "type": "test", "name": "odd\t\"name\"", "event": "failed", "message": "line\nbreak\\" })"
              "\n");
}

TEST_F(JsonReport, ListingEvents) {
    auto setup = record("native_setup");
    // The separators are kept as they are in this report: the backslash is merely doubled by the
    // JSON escaping.
    setup.source_file = "tests\\native_zorl.cpp";
    setup.start_line = 307;
    setup.start_col = 6;
    setup.end_line = 307;
    setup.end_col = 18;
    auto skipped = record("skipped");
    skipped.ignored = true;
    skipped.ignore_reason = "needs \"net\"";
    auto bench = record("bench");
    bench.is_benchmark = true;

    formatter->begin_listing();
    formatter->list_test(setup, "test");
    formatter->list_test(skipped, "test");
    formatter->list_test(bench, "benchmark");
    // The values are tests, benchmarks and ignored. The total is the sum of the first two, 2 + 1 =
    // 3; ignored tests are already among them and are not added again.
    formatter->end_listing({2, 1, 1});

    // A listed test has the same members whatever its record holds: an unset reason or file is
    // written as an empty string and an unset position as 0.
    EXPECT_EQ(events(),
              R"({ "type": "suite", "event": "discovery" })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "native_setup", "ignore": false, )"
              R"("ignore_message": "", "source_path": "tests\\native_zorl.cpp", )"
              R"("start_line": 307, "start_col": 6, "end_line": 307, "end_col": 18 })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "skipped", "ignore": true, )"
              R"("ignore_message": "needs \"net\"", "source_path": "", )"
              R"("start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"
              "\n"
              R"({ "type": "benchmark", "event": "discovered", "name": "bench", "ignore": false, )"
              R"("ignore_message": "", "source_path": "", )"
              R"("start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"
              "\n"
              R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 1 })"
              "\n");
}

TEST_F(JsonReport, JqReadsEveryLineAndItsValues) {
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    auto listed = record("l\\ist");
    listed.source_file = "tests\\native_zorl.cpp";
    auto reasoned = record("r");
    reasoned.ignore_reason = "why\x01";
    formatter->begin_listing();
    formatter->list_test(listed, "test");
    formatter->end_listing({1, 0, 0});
    formatter->begin_run(2, 7);
    formatter->report_result(finished(listed, runner::TestOutcome::failed_with("m\"\n"), "o", 15'300'000ns), {});
    formatter->report_result(finished(reasoned, runner::TestOutcome::ignored()), {});
    // The counts stay at zero although a failed result was reported, and the expected suite event
    // is "ok": the verdict comes from the tally passed to end_run, not from what the formatter has
    // seen.
    runner::RunTally tally;
    tally.elapsed = 100s;
    formatter->end_run(tally);

    // The filter "." passes each value through and -c prints it on one line without spaces, so
    // input and output match line for line. Member order is kept, and a line that is not valid
    // JSON makes jq fail.
    EXPECT_EQ(jq({"-c", "."}, events()),
              R"({"type":"suite","event":"discovery"})"
              "\n"
              R"({"type":"test","event":"discovered","name":"l\\ist","ignore":false,"ignore_message":"",)"
              R"("source_path":"tests\\native_zorl.cpp","start_line":0,"start_col":0,"end_line":0,"end_col":0})"
              "\n"
              R"({"type":"suite","event":"completed","tests":1,"benchmarks":0,"total":1,"ignored":0})"
              "\n"
              R"({"type":"suite","event":"started","test_count":2,"shuffle_seed":7})"
              "\n"
              R"({"type":"test","name":"l\\ist","event":"failed","exec_time":0.0153,"stdout":"o","message":"m\"\n"})"
              "\n"
              R"({"type":"test","name":"r","event":"ignored","message":"why\u0001"})"
              "\n"
              R"({"type":"suite","event":"ok","passed":0,"failed":0,"ignored":0,"measured":0,)"
              R"("filtered_out":0,"exec_time":100})"
              "\n");
}

TEST_F(JsonReport, JqDecodesEveryEscapedOutputToTheText) {
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    const auto t = record("t");
    for (const auto& [raw, escaped] : escaping_cases) {
        const std::string line = result_line(finished(t, runner::TestOutcome::failed(), raw));
        // -j writes the string's bytes as they are, with nothing added.
        const std::string decoded = jq({"-j", ".stdout"}, line);
        // Invalid input reads back as its replacement; everything else exactly.
        const bool valid = escaped.find("\xef\xbf\xbd") == std::string::npos;
        // For invalid input the escaped column serves as the expected text. That works only while
        // those cases contain nothing JSON has to escape, since jq has undone the escaping by
        // then.
        EXPECT_EQ(decoded, valid ? raw : escaped) << line;
    }
}

}  // namespace
