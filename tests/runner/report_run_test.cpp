// Whole json and junit reports of real runs of the demo suite's synthetic tests.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "clean_run.hpp"

namespace {

using runner_test::Environment;
using runner_test::Run;

// Thread ids and measured seconds differ from run to run; nothing else may.
std::string normalised(std::string text) {
    // The quote before the number and the word after it tie the pattern to the panic line, so
    // "'c_fails' (4711) panicked" becomes "'c_fails' (TID) panicked" and other numbers in
    // parentheses stay.
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
    // This matches the json field only. The time attribute of junit is left as it is, so the junit
    // tests either run without --report-time and expect 0, or examine the measured value
    // themselves.
    text = std::regex_replace(text, std::regex("\"exec_time\": [0-9]+(\\.[0-9]+)?"), "\"exec_time\": S");
    return text;
}

Run run(const std::string& program, std::vector<std::string> args, Environment environment = {}) {
    // The options go in front of the caller's arguments, and together with the variable set below
    // they open the way to the unstable options these tests use.
    args.insert(args.begin(), {"-Z", "unstable-options"});
    environment.insert(environment.begin(), {"TOOLCHAIN_BOOTSTRAP", "1"});  // the gate open
    return runner_test::run_normalised(program, std::move(args), environment, normalised);
}

Run run_demo(std::vector<std::string> args, Environment environment = {}) {
    return run(DEMO_SUITE, std::move(args), std::move(environment));
}

std::string started(const std::string& name) {
    // The end is an ordinary string, not a raw one, so its \n is the real line feed that ends the
    // event.
    return R"({ "type": "test", "event": "started", "name": ")" + name + "\" }\n";
}

TEST(JsonRun, PassAndFailure) {
    // With one thread each test finishes before the next one starts, so the order of the events is
    // fixed.
    const auto result = run_demo({"--format", "json", "--exact", "a_passes", "c_fails", "--test-threads", "1"});
    // Inside the raw strings \n is the two-character json escape; the separate "\n" strings are
    // the real ends of lines. The panic text belongs to the stdout field of the failed test. The
    // suite has 16 tests, so two chosen ones leave 14 filtered out.
    EXPECT_EQ(result.out,
              R"({ "type": "suite", "event": "started", "test_count": 2 })"
              "\n" +
                  started("a_passes") + R"({ "type": "test", "name": "a_passes", "event": "ok" })" + "\n" +
                  started("c_fails") +
                  R"({ "type": "test", "name": "c_fails", "event": "failed", "stdout": "before the failure\n\n)"
                  R"(thread 'c_fails' (TID) panicked at demo\\demo_suite.cpp:10:5:\nthe check failed\n)"
                  R"(  left: 1\n right: 0\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n" })"
                  "\n"
                  R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 0, "measured": 0, )"
                  R"("filtered_out": 14, "exec_time": S })"
                  "\n");
    // The panic message was captured with the test's output, so nothing of it may reach the real
    // error stream.
    EXPECT_EQ(result.err, "");
    // A run with a failed test exits with 101; the successful runs in these tests exit with 0.
    EXPECT_EQ(result.status, 101);
}

TEST(JsonRun, TimesShownOutputMessagesAndIgnoreReasons) {
    const auto result = run_demo({"--format", "json", "--report-time", "--show-output", "--test-threads", "1",
                                  "--exact", "b_prints_and_passes", "k_expected_text_missing", "p_ignored_with_reason"});
    // The message quotes the panic text with its escapes, and json escapes it once more: a line
    // feed becomes \n in the quotation and \\n in the report. The ignored test has a reason but no
    // exec_time, even with --report-time. Three tests chosen leave 13 filtered out.
    EXPECT_EQ(result.out,
              R"({ "type": "suite", "event": "started", "test_count": 3 })"
              "\n" +
                  started("b_prints_and_passes") +
                  R"({ "type": "test", "name": "b_prints_and_passes", "event": "ok", "exec_time": S, )"
                  R"("stdout": "printed by a passing test\n" })"
                  "\n" +
                  started("k_expected_text_missing") +
                  R"({ "type": "test", "name": "k_expected_text_missing", "event": "failed", "exec_time": S, )"
                  R"("stdout": "before the failure\n\nthread 'k_expected_text_missing' (TID) panicked at )"
                  R"(demo\\demo_suite.cpp:10:5:\nthe check failed\n  left: 1\n right: 0\n)"
                  R"(note: run with `BACKTRACE=1` environment variable to display a backtrace\n", )"
                  R"("message": "panic did not contain expected string\n      panic message: )"
                  R"(\"the check failed\\n  left: 1\\n right: 0\"\n expected substring: \"quote\\\" and \\\\ tab\\t\"" })"
                  "\n" +
                  started("p_ignored_with_reason") +
                  R"({ "type": "test", "name": "p_ignored_with_reason", "event": "ignored", "message": "not today" })"
                  "\n"
                  R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 1, "measured": 0, )"
                  R"("filtered_out": 13, "exec_time": S })"
                  "\n");
    EXPECT_EQ(result.status, 101);
}

// Two threads let both tests start before either ends. The slow test runs for 700 ms and the
// notice is due after 150 ms, which leaves a_passes time to finish first; bringing these numbers
// closer together would make the order of events uncertain.
TEST(JsonRun, SlowTestNoticeAndSuccess) {
    const auto result = run_demo({"--format", "json", "--test-threads", "2", "--exact", "e_slow", "a_passes"},
                                 {{"DEMO_SLOW_MS", "700"}, {"DEMO_NOTICE_MS", "150"}});
    // The "timeout" event is only a notice: e_slow still ends with "ok" and the suite counts no
    // failure. The tests start in the suite's order, although the command line names e_slow first.
    EXPECT_EQ(result.out,
              R"({ "type": "suite", "event": "started", "test_count": 2 })"
              "\n" +
                  started("a_passes") + started("e_slow") +
                  R"({ "type": "test", "name": "a_passes", "event": "ok" })"
                  "\n"
                  R"({ "type": "test", "event": "timeout", "name": "e_slow" })"
                  "\n"
                  R"({ "type": "test", "name": "e_slow", "event": "ok" })"
                  "\n"
                  R"({ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, "measured": 0, )"
                  R"("filtered_out": 14, "exec_time": S })"
                  "\n");
    EXPECT_EQ(result.status, 0);
}

TEST(JsonRun, ShuffleSeedInTheStartedEvent) {
    const auto result = run_demo({"--format", "json", "--shuffle-seed", "7", "--exact", "a_passes"});
    // Only the first line is compared, including its line feed. If there were none, npos + 1 would
    // wrap to 0 and the empty string would fail the comparison.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
              R"({ "type": "suite", "event": "started", "test_count": 1, "shuffle_seed": 7 })"
              "\n");
}

TEST(JsonListing, IgnoredTestsAreCounted) {
    const auto result =
        run_demo({"--list", "--format", "json", "--exact", "a_passes", "p_ignored_with_reason"});
    // The end column lies just past the name: a_passes has 8 characters, so 4 + 8 = 12, and
    // p_ignored_with_reason has 21, so 4 + 21 = 25. The ignored test is part of the total of 2 as
    // well as being counted on its own, and a test that is not ignored has an empty
    // ignore_message.
    EXPECT_EQ(result.out,
              R"({ "type": "suite", "event": "discovery" })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "a_passes", "ignore": false, "ignore_message": "", )"
              R"("source_path": "demo\\demo_suite.cpp", "start_line": 1, "start_col": 4, "end_line": 1, "end_col": 12 })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "p_ignored_with_reason", "ignore": true, )"
              R"("ignore_message": "not today", "source_path": "demo\\demo_suite.cpp", )"
              R"("start_line": 16, "start_col": 4, "end_line": 16, "end_col": 25 })"
              "\n"
              R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 1 })"
              "\n");
    EXPECT_EQ(result.status, 0);
}

TEST(JunitRun, WholeDocumentOnOneLine) {
    // One thread matters here beyond the order of the testcases: the note about BACKTRACE comes
    // with the first panic of the run only, so it has to land in c_fails and be absent from
    // k_expected_text_missing.
    const auto result = run_demo({"--format", "junit", "--test-threads", "1", "--exact", "a_passes",
                                  "b_prints_and_passes", "c_fails", "k_expected_text_missing", "p_ignored_with_reason"});
    // Five tests give four testcases, since the ignored one is only counted. The output of
    // b_prints_and_passes is absent without --show-output. Backslashes stay single, unlike in
    // json: the \n inside the quoted panic text is literal text, while the real line feeds of the
    // message become &#xA;.
    EXPECT_EQ(result.out,
              R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)"
              R"(<testsuite name="test" package="test" id="0" errors="0" failures="2" tests="5" skipped="1" >)"
              R"(<testcase classname="integration" name="a_passes" time="0"/>)"
              R"(<testcase classname="integration" name="b_prints_and_passes" time="0"/>)"
              R"(<testcase classname="integration" name="c_fails" time="0"><failure type="assert"/><system-out>)"
              R"(<![CDATA[before the failure]]>&#xA;&#xA;)"
              R"(<![CDATA[thread 'c_fails' (TID) panicked at demo\demo_suite.cpp:10:5:]]>&#xA;)"
              R"(<![CDATA[the check failed]]>&#xA;<![CDATA[  left: 1]]>&#xA;<![CDATA[ right: 0]]>&#xA;)"
              R"(<![CDATA[note: run with `BACKTRACE=1` environment variable to display a backtrace]]>&#xA;)"
              R"(<![CDATA[]]></system-out></testcase>)"
              R"(<testcase classname="integration" name="k_expected_text_missing" time="0">)"
              R"(<failure message="panic did not contain expected string&#xA;      panic message: )"
              R"(&quot;the check failed\n  left: 1\n right: 0&quot;&#xA; expected substring: )"
              R"(&quot;quote\&quot; and \\ tab\t&quot;" type="assert"/><system-out>)"
              R"(<![CDATA[before the failure]]>&#xA;&#xA;)"
              R"(<![CDATA[thread 'k_expected_text_missing' (TID) panicked at demo\demo_suite.cpp:10:5:]]>&#xA;)"
              R"(<![CDATA[the check failed]]>&#xA;<![CDATA[  left: 1]]>&#xA;<![CDATA[ right: 0]]>&#xA;)"
              R"(<![CDATA[]]></system-out></testcase>)"
              R"(<system-out/><system-err/></testsuite></testsuites>)"
              "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 101);
}

TEST(JunitRun, MeasuredTimesAreSeconds) {
    const auto result = run_demo({"--format", "junit", "--report-time", "--exact", "e_slow"}, {{"DEMO_SLOW_MS", "50"}});
    std::smatch time;
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain raw string. The assertion leaves the test when
    // nothing matches, so time[1] is read only after a match.
    ASSERT_TRUE(std::regex_search(result.out, time, std::regex(R"re(name="e_slow" time="(0\.[0-9]+)"/>)re")))
        << result.out;
    // Only a lower bound is checked, because a busy machine may take longer: a wait of 50 ms must
    // give at least 0.05 seconds. The pattern above still requires less than one second.
    EXPECT_GE(std::stod(time[1]), 0.05);
    EXPECT_EQ(result.status, 0);
}

TEST(JunitRun, ListingIsThePrettyOne) {
    const auto result = run_demo({"--list", "--format", "junit", "--exact", "a_passes"});
    // The junit format does not change a listing: it is plain text with no XML around it, and the
    // singular "1 test" stands next to the plural "0 benchmarks".
    EXPECT_EQ(result.out, "a_passes: test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
