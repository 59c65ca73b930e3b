// The junit report of XML_OUTPUT_FILE, beside the console's, driven directly:
// whole documents compared, then read back as CI servers read them: xmllint
// against a JUnit schema, junitparser, and the npm package xml2js that many CI
// report actions use. A checker that is missing skips its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "report_test_support.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/settings/run_config.hpp"
#include "runner/text/time_text.hpp"

namespace {

using namespace std::chrono_literals;
using runner::TestOutcome;

using report_test::CapturedOutput;
using report_test::run_checker;

// A record as the suite registers its tests: the file shown the Windows way,
// which the report names as the repository holds it.
runner::TestRecord record_at(const char* name, std::size_t line) {
    // The report turns this path into suite/tests/native_zorl.cpp under the fixture's settings:
    // backslashes become slashes and the source directory goes in front. The line ends up in the
    // testcase's line attribute.
    runner::TestRecord test = report_test::record(name);
    test.source_file = "tests\\native_zorl.cpp";
    test.start_line = line;
    return test;
}

// The result keeps the address of the record, so the record must outlive it; a temporary must not
// be passed. The duration is always set, which is why tests given no time appear with time="0".
runner::FinishedTest finished(const runner::TestRecord& test, TestOutcome outcome, std::string output = {},
                              std::chrono::nanoseconds duration = 0ns) {
    runner::FinishedTest result{&test, std::move(outcome), std::nullopt, std::move(output)};
    result.duration = duration;
    return result;
}

// The ending is the text shown after "exit code:" in the report, so it can be a sentence such as
// "none: killed at the time limit". In that case exit_code is empty.
runner::ProcessStep step(std::string command, std::string ending, std::optional<int> exit_code) {
    runner::ProcessStep ran;
    ran.command = std::move(command);
    ran.ending = std::move(ending);
    ran.exit_code = exit_code;
    return ran;
}

runner::StreamExcerpt excerpt(std::string text) {
    // Taken before the text is moved away, as a moved-from string no longer has a dependable size.
    // The report prints this number as the byte count, so "hello\n" is announced as 6 bytes.
    const auto size = text.size();
    return {std::move(text), size};
}

// The parts of the document that differ from run to run, replaced by
// placeholders once checked.
struct Variable {
    std::string name;
    std::string value;
};

// Finds the first attribute of that name and returns its value as written, with references left
// undecoded. A missing attribute gives an empty string.
std::string attribute_of(const std::string& document, const std::string& name) {
    // The leading space keeps a name from matching the end of a longer one: without it, "name"
    // would also be found inside classname or hostname.
    const std::string opening = " " + name + "=\"";
    const auto at = document.find(opening);
    if (at == std::string::npos) return {};
    const auto start = at + opening.size();
    return document.substr(start, document.find('"', start) - start);
}

// Replaces the first occurrence only. When the attribute is missing, the text searched for has an
// empty value, is not found either, and the document comes back unchanged, so the later comparison
// fails visibly.
std::string with_placeholder(std::string document, const std::string& name, const std::string& placeholder) {
    const std::string value = attribute_of(document, name);
    const std::string written = " " + name + "=\"" + value + "\"";
    if (const auto at = document.find(written); at != std::string::npos) {
        document.replace(at, written.size(), " " + name + "=\"" + placeholder + "\"");
    }
    return document;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ", or -1 when the text has
// another form.
long long epoch_seconds_of(const std::string& timestamp) {
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    char zone = 0;
    // Set by %n to the number of characters read. It does not count towards sscanf's result, which
    // is therefore 7 for the six numbers and the zone.
    int length = 0;
    // The widths in the format are only upper limits, so a shorter number would be accepted by
    // sscanf alone. Requiring 20 characters both in the text and in what was read turns down a
    // missing digit as well as anything after the Z.
    if (timestamp.size() != 20 || std::sscanf(timestamp.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c%n", &year, &month, &day,
                                              &hour, &minute, &second, &zone, &length) != 7 ||
        zone != 'Z' || length != 20) {
        return -1;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // A year_month_day can hold a date that does not exist, such as 30 February, so it is checked
    // before the conversion to days.
    if (!date.ok()) return -1;
    const auto days = std::chrono::sys_days{date}.time_since_epoch();
    // Whole days become seconds and the time of day is added: 1970-01-02T00:00:01Z gives 86400 + 1
    // = 86401.
    return std::chrono::duration_cast<std::chrono::seconds>(days).count() + hour * 3600LL + minute * 60LL + second;
}

// Cut to whole seconds like the report's timestamp, so that the two can be compared without a
// fraction making the start look earlier than the moment before it.
long long now_in_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class JunitFileReport : public ::testing::Test {
protected:
    // The shard index counts from zero and the report from one: Shard{1, 3} is written as "shard 2
    // of 3" and "2/3". Tests that need other settings change them before calling document().
    runner::RunConfig config = [] {
        runner::RunConfig run;
        run.reports.suite_name = "native_zorl";
        run.reports.source_directory = "suite";
        run.protocol.shard = runner::Shard{1, 3};
        return run;
    }();
    CapturedOutput out;

    // Runs the results through the formatter of XML_OUTPUT_FILE and returns
    // the document, its timestamp and host name checked and replaced by
    // TIMESTAMP and HOST.
    std::string document(const std::vector<runner::FinishedTest>& results) {
        // A test may ask for several documents. After each call out.text holds the latest one with
        // its real timestamp and host name, and that is what the external checkers are given.
        out.text.clear();
        // Made anew for every document, so changes to config made earlier in the test take effect
        // and no results are left from the previous document.
        const auto formatter = runner::make_xml_output_report({config, out});
        runner::RunTally tally;
        tally.total = results.size();
        tally.elapsed = 3s;
        // The clock is read on both sides of begin_run because the timestamp must be the run's
        // start, not the time the document is written.
        const long long before = now_in_seconds();
        formatter->begin_run(results.size(), std::nullopt);
        const long long after = now_in_seconds();
        for (const auto& result : results) {
            formatter->announce_test(*result.record);
            formatter->report_result(result, tally);
            // The results are const, so the tally is handed a copy. It is updated after the report
            // call, which means that the tally given with a result does not yet count that result.
            tally.add(runner::FinishedTest(result));
        }
        EXPECT_EQ(formatter->end_run(tally), tally.failed == 0);
        // The only line feed is the one ending the document. Those inside captured text and
        // messages must have been written as references.
        EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1) << "not one line: " << out.text;
        const long long started = epoch_seconds_of(attribute_of(out.text, "timestamp"));
        EXPECT_TRUE(started >= before && started <= after) << "the run's start in UTC: " << out.text;
        // The first match is the right one, since the testsuite element comes before any test's
        // text.
        EXPECT_EQ(attribute_of(out.text, "hostname"), platform::host_name());
        return with_placeholder(with_placeholder(out.text, "timestamp", "TIMESTAMP"), "hostname", "HOST");
    }
};

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The suite closes with its own empty system-out and system-err; the output of the tests stands
// inside their testcase elements.
const std::string tail = "<system-out/><system-err/></testsuite></testsuites>\n";

// All three counts are plain ints, so mind their order: failures, tests, skipped. The errors
// attribute is fixed at 0 because a test over its time limit counts as a failure too.
std::string head(int failures, int tests, int skipped) {
    // The delimiter x is needed because the text itself contains a closing parenthesis followed by
    // a quote, after "shard 2 of 3", which would end an ordinary raw string.
    return declaration + R"x(<testsuites><testsuite name="native_zorl (shard 2 of 3)" package="native_zorl" id="0")x" +
           R"( errors="0" failures=")" + std::to_string(failures) + R"(" tests=")" + std::to_string(tests) +
           R"(" skipped=")" + std::to_string(skipped) + R"(" time="3" timestamp="TIMESTAMP" hostname="HOST">)" +
           R"(<properties><property name="shard" value="2/3"/></properties>)";
}

// A failed exit-code check after two tool runs, and every other outcome.
struct FailedRun {
    // The records are members because the results point to them: the FailedRun must stay alive for
    // as long as the results it returned are used.
    runner::TestRecord passes = record_at("passes", 12);
    runner::TestRecord deliver = record_at("deliver", 40);
    runner::TestRecord unraised = record_at("unraised", 60);
    runner::TestRecord slow = record_at("slow", 70);
    runner::TestRecord bare = record_at("bare", 80);
    runner::TestRecord ignored = [] {
        auto test = record_at("ignored", 90);
        test.ignored = true;
        return test;
    }();

    std::vector<runner::FinishedTest> results() const {
        auto failed_deliver = finished(deliver, TestOutcome::failed(), "captured\n", 15'300'000ns);
        failed_deliver.failure = runner::FailureDetail{
            "assertion `left == right` failed: deliver should exit 0\n  left: 3\n right: 0",
            {"tests\\native_zorl.cpp", 42, 9}};
        // Must not show up in the report, which describes only the last program run before the
        // failure.
        failed_deliver.steps.push_back(step("zorl setup", "0", 0));
        auto last = step("zorl deliver --to bob 'a b'", "3", 3);
        // Each entry gets an "environment:" line of its own in the failure text.
        last.environment = {"set ZORL_TRACE=1", "remove ZORL_HOME"};
        last.input = excerpt("hello\n");
        last.errors = excerpt("error: no perch named bob\n");
        failed_deliver.steps.push_back(last);
        // Records how many steps had run when the check failed, here 2, so the program described
        // is the second, "zorl deliver". It has to be set before the next step is added; otherwise
        // the clean-up would be taken for the failing program.
        failed_deliver.failure->steps_before = failed_deliver.steps.size();
        // The clean-up the failure set off ran after it: not what failed.
        failed_deliver.steps.push_back(step("zorl stop --all", "0", 0));
        // There is no failure detail here, so no position is written and the last step of all is
        // the one described. The outcome alone gives the message "time limit exceeded" and the
        // type "timeout".
        auto killed = finished(slow, TestOutcome::over_time_limit(), "started\n", 2s);
        killed.steps.push_back(step("zorl poll", "none: killed at the time limit", std::nullopt));
        killed.steps.back().background = true;
        // The byte count printed is the second value, 10, and not the length of the text, which
        // only says that something was left out.
        killed.steps.back().output = {"[... 10 bytes left out ...]", 10};
        return {
            finished(passes, TestOutcome::passed(), "not shown\n", 250ms),
            failed_deliver,
            finished(unraised, TestOutcome::failed_with("test did not panic as expected at tests\\native_zorl.cpp:60:1")),
            killed,
            finished(bare, TestOutcome::failed()),
            finished(ignored, TestOutcome::ignored()),
        };
    }
};

// Lines of text as the report writes them: joined by line-feed references.
std::string lines(std::initializer_list<std::string_view> each) {
    // An empty entry further on gives a blank line, as between the position and the program run. A
    // list has to begin with a non-empty line, since no reference is written while the text is
    // still empty.
    std::string text;
    for (const auto line : each) {
        if (!text.empty()) text += "&#xA;";
        text += line;
    }
    return text;
}

// Used for both the message attribute and the start of the failure text. These constants are built
// from one another and are initialised in the order they are defined, so each must stay below
// those it uses.
const std::string deliver_message =
    lines({"assertion `left == right` failed: deliver should exit 0", "  left: 3", " right: 0"});

// Five elements for six results: the ignored test has no testcase of its own and appears only in
// the skipped count. An excerpt's final line feed is counted but not shown, so "hello\n" is 6
// bytes and one line. Captured output in system-out keeps its final line feed.
const std::string failed_run_cases =
    R"(<testcase classname="integration" name="passes" time="0.25" file="suite/tests/native_zorl.cpp" line="12"/>)"
    R"(<testcase classname="integration" name="deliver" time="0.0153" file="suite/tests/native_zorl.cpp" line="40">)"
    R"(<failure message=")" + deliver_message + R"(" type="assert">)" +
    lines({deliver_message, "at suite/tests/native_zorl.cpp:42:9", "",
           "last program run: zorl deliver --to bob 'a b'", "environment: set ZORL_TRACE=1",
           "environment: remove ZORL_HOME", "exit code: 3", "standard input (6 bytes):", "hello",
           "standard output: empty", "standard error (26 bytes):", "error: no perch named bob"}) +
    "</failure><system-out>captured&#xA;</system-out></testcase>"
    R"(<testcase classname="integration" name="unraised" time="0" file="suite/tests/native_zorl.cpp" line="60">)"
    R"(<failure message="test did not panic as expected at tests\native_zorl.cpp:60:1" type="assert">)"
    R"(test did not panic as expected at tests\native_zorl.cpp:60:1</failure></testcase>)"
    R"(<testcase classname="integration" name="slow" time="2" file="suite/tests/native_zorl.cpp" line="70">)"
    R"(<failure message="time limit exceeded" type="timeout">)" +
    lines({"time limit exceeded", "", "last program run (in the background): zorl poll",
           "exit code: none: killed at the time limit", "standard output (10 bytes):", "[... 10 bytes left out ...]",
           "standard error: empty"}) +
    "</failure><system-out>started&#xA;</system-out></testcase>"
    R"(<testcase classname="integration" name="bare" time="0" file="suite/tests/native_zorl.cpp" line="80">)"
    R"(<failure message="test failed" type="assert">test failed</failure></testcase>)";

TEST_F(JunitFileReport, EachFailureCarriesItsTextAndTheLastProgramItRan) {
    const FailedRun run;
    // Four failures (deliver, unraised, slow and bare), six tests and one skipped.
    EXPECT_EQ(document(run.results()), head(4, 6, 1) + failed_run_cases + tail);
}

TEST_F(JunitFileReport, TheSuiteIsNamedByTheRunAloneWhenItIsNoShard) {
    // Without a shard both the suffix in the suite's name and the whole properties element
    // disappear.
    config.protocol.shard.reset();
    config.reports.suite_name = "//examples/bazel:native_zorl";
    // With no source directory the path starts at tests/, without a leading slash.
    config.reports.source_directory.clear();
    // This makes the passed test's output appear in system-out, which FailedRun's passing test
    // goes without.
    config.options.show_output = true;
    const auto loud = record_at("loud", 5);
    auto nowhere = report_test::record("nowhere");
    // A test with no known file gets neither a file nor a line attribute.
    nowhere.source_file = "";
    EXPECT_EQ(document({finished(loud, TestOutcome::passed(), "hi\n"), finished(nowhere, TestOutcome::passed())}),
              declaration +
                  R"(<testsuites><testsuite name="//examples/bazel:native_zorl" package="//examples/bazel:native_zorl")"
                  R"( id="0" errors="0" failures="0" tests="2" skipped="0" time="3" timestamp="TIMESTAMP")"
                  R"( hostname="HOST">)"
                  R"(<testcase classname="integration" name="loud" time="0" file="tests/native_zorl.cpp" line="5">)"
                  R"(<system-out>hi&#xA;</system-out></testcase>)"
                  R"(<testcase classname="integration" name="nowhere" time="0"/>)" +
                  tail);
}

// What a misbehaving tool may print: markup, a CDATA end, colour escapes and
// other characters XML forbids, carriage returns, tabs, invalid UTF-8.
const std::string hostile = "a <b> & \"c\" ]]> d\r\n\te\x1b[31m\x01 caf\xc3\xa9 \xff\n\n<![CDATA[x]]>\n";
// The same as a reader gets it back.
const std::string hostile_read = "a <b> & \"c\" ]]> d\r\n\te\\x1B[31m\\x01 caf\xc3\xa9 \xef\xbf\xbd\n\n<![CDATA[x]]>\n";

// Puts the same text in the three places a report can carry it: the failure message, the failure
// body and system-out. Carriage returns, tabs and line feeds survive only if written as
// references, because an XML parser turns a raw "\r\n" into "\n" and raw white space in an
// attribute into spaces.
std::vector<runner::FinishedTest> hostile_results(const runner::TestRecord& test) {
    auto result = finished(test, TestOutcome::failed(), hostile);
    result.failure = runner::FailureDetail{"left: " + hostile, {"tests/native_zorl.cpp", 3, 1}};
    auto ran = step("zorl hostile", "1", 1);
    ran.output = excerpt(hostile);
    // A single byte, so that the singular "(1 byte)" is covered.
    ran.errors = excerpt("x");
    result.steps.push_back(ran);
    result.failure->steps_before = result.steps.size();
    return {result};
}

// The byte count is that of the raw output, although the shown text is longer: the escape byte
// becomes the four characters \x1B. The excerpt's last line feed is cut off, while the message
// keeps its own, which leaves a blank line before the position.
const std::string hostile_body_read = "left: " + hostile_read + "\nat suite/tests/native_zorl.cpp:3:1\n\n" +
                                      "last program run: zorl hostile\nexit code: 1\nstandard output (" +
                                      std::to_string(hostile.size()) + " bytes):\n" +
                                      hostile_read.substr(0, hostile_read.size() - 1) +
                                      "\nstandard error (1 byte):\nx";

// Both arguments must be string literals, as they are joined with the text around them. GTEST_SKIP
// returns from the function it stands in, so the macro belongs directly in a test's body, and as
// it is more than one statement it cannot follow an if without braces.
#define SKIP_WITHOUT(program, package)                                                              \
    SKIP_HOST_CHECKERS_ON_WINDOWS();                                                                \
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " program " (Debian's " package ")"

TEST_F(JunitFileReport, XmllintValidatesTheReportAgainstAJunitSchema) {
    SKIP_WITHOUT("/usr/bin/xmllint", "libxml2-utils");
    const FailedRun run;
    // Kept in a variable because the results made from it hold its address during the loop.
    const auto hostile_test = record_at("hostile", 3);
    for (const auto& results : {run.results(), hostile_results(hostile_test)}) {
        // The return value is not used: its placeholders are no real timestamp, so xmllint reads
        // out.text instead. The checks inside document() still apply.
        document(results);
        // The argument "-" makes xmllint read its standard input, and --noout keeps it from
        // printing the document back, so a valid report leaves nothing to return.
        EXPECT_EQ(
            run_checker("/usr/bin/xmllint", "libxml2-utils", {"--noout", "--schema", JUNIT_SCHEMA, "-"}, out.text), "");
    }
}

TEST_F(JunitFileReport, JunitparserReadsEachFailuresMessageAndText) {
    SKIP_WITHOUT("/usr/bin/python3", "python3-junitparser");
    // Printing with repr keeps each text on one line and makes its line feeds visible. A test
    // without a result prints None twice.
    const std::string reader = "import sys, junitparser\n"
                               "for suite in junitparser.JUnitXml.fromstring(sys.stdin.buffer.read()):\n"
                               "    print(suite.name, suite.hostname, suite.timestamp, suite.tests, suite.failures)\n"
                               "    for case in suite:\n"
                               "        print(case.name, repr(case.result[0].message if case.result else None),\n"
                               "              repr(case.result[0].text if case.result else None))\n";
    const FailedRun run;
    document(run.results());
    const std::string read = run_checker("/usr/bin/python3", "python3-junitparser", {"-c", reader}, out.text);
    // The host name and timestamp differ from run to run and are taken from the document itself.
    // Python's repr puts the deliver text in double quotes because it contains single ones, from
    // 'a b'.
    EXPECT_EQ(read, "native_zorl (shard 2 of 3) " + attribute_of(out.text, "hostname") + " " +
                        attribute_of(out.text, "timestamp") +
                        " 6 4\n"
                        "passes None None\n"
                        "deliver 'assertion `left == right` failed: deliver should exit 0\\n  left: 3\\n right: 0' "
                        "\"assertion `left == right` failed: deliver should exit 0\\n  left: 3\\n right: 0\\n"
                        "at suite/tests/native_zorl.cpp:42:9\\n\\nlast program run: zorl deliver --to bob 'a b'\\n"
                        "environment: set ZORL_TRACE=1\\nenvironment: remove ZORL_HOME\\nexit code: 3\\n"
                        "standard input (6 bytes):\\nhello\\nstandard output: empty\\n"
                        "standard error (26 bytes):\\nerror: no perch named bob\"\n"
                        "unraised 'test did not panic as expected at tests\\\\native_zorl.cpp:60:1' "
                        "'test did not panic as expected at tests\\\\native_zorl.cpp:60:1'\n"
                        "slow 'time limit exceeded' 'time limit exceeded\\n\\nlast program run (in the background): "
                        "zorl poll\\nexit code: none: killed at the time limit\\nstandard output (10 bytes):\\n"
                        "[... 10 bytes left out ...]\\nstandard error: empty'\n"
                        "bare 'test failed' 'test failed'\n");

    // Whatever a tool printed, each text reads back as it was, but for the
    // characters XML cannot hold.
    const auto test = record_at("hostile", 3);
    // Replaces out.text, so the FailedRun report is gone from here on.
    document(hostile_results(test));
    // The texts are joined by NUL, a character XML cannot contain, so the separator cannot be
    // mistaken for part of a text.
    const std::string texts = "import sys, junitparser\n"
                              "for suite in junitparser.JUnitXml.fromstring(sys.stdin.buffer.read()):\n"
                              "    for case in suite:\n"
                              "        sys.stdout.write('\\0'.join([case.result[0].message, case.result[0].text,\n"
                              "                                     case.system_out]))\n";
    // The separator is added as a char: as a string literal, "\0" would count as empty and add
    // nothing.
    EXPECT_EQ(run_checker("/usr/bin/python3", "python3-junitparser", {"-c", texts}, out.text),
              "left: " + hostile_read + '\0' + hostile_body_read + '\0' + hostile_read);
}

// xml2js, as `npm install --prefix NATIVE_ZORL_NPM_CHECKERS xml2js` put it.
TEST_F(JunitFileReport, Xml2jsReadsEachTextAsOneString) {
    SKIP_WITHOUT("/usr/bin/node", "nodejs");
    const auto xml2js = std::filesystem::path(NPM_CHECKERS) / "node_modules" / "xml2js";
    // Node.js being there does not mean that the package is, so it is looked for separately, in
    // the place where npm puts packages under a prefix.
    if (!std::filesystem::exists(xml2js)) {
        GTEST_SKIP() << "needs the npm package xml2js: npm install --prefix " << NPM_CHECKERS << " xml2js";
    }
    // The chunks are joined before decoding, so that a character of several bytes split between
    // two of them is read whole. With -e the first extra argument is process.argv[1], here the
    // path of xml2js. The type check makes the script fail when a text is missing or was not read
    // as one string.
    const std::string reader = R"(
const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => {
  require(process.argv[1]).parseString(Buffer.concat(chunks).toString('utf8'), (error, report) => {
    if (error) throw error;
    const texts = [];
    for (const testcase of report.testsuites.testsuite[0].testcase) {
      for (const text of [testcase.failure[0]._, testcase.failure[0].$.message, testcase['system-out'][0]]) {
        if (typeof text !== 'string') throw new Error('not one string: ' + JSON.stringify(text));
        texts.push(text);
      }
    }
    process.stdout.write(texts.join('\0'));
  });
});
)";
    const auto test = record_at("hostile", 3);
    document(hostile_results(test));
    // The script gives the body first and then the message, the reverse of the junitparser test
    // above.
    EXPECT_EQ(run_checker("/usr/bin/node", "nodejs", {"-e", reader, xml2js.string()}, out.text),
              hostile_body_read + '\0' + "left: " + hostile_read + '\0' + hostile_read);
}

// The report's timestamp and the page's start are one moment in two forms.
TEST(UtcMoment, IsWrittenToTheSecondInBothForms) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point moment;
        std::string text;
        std::string timestamp;
    };
    // Fractions of a second are always rounded down: 28.999s stays 28. The last case is half a
    // second before the epoch and must fall on 23:59:59 of the day before, where cutting towards
    // zero would give midnight of 1970-01-01.
    const Case cases[] = {
        {sys_days{2026y / 12 / 18} + 6h + 47min + 28s + 999ms, "2026-12-18 06:47:28 UTC", "2026-12-18T06:47:28Z"},
        {sys_days{2000y / 1 / 2}, "2000-01-02 00:00:00 UTC", "2000-01-02T00:00:00Z"},
        {sys_days{1970y / 1 / 1} - 500ms, "1969-12-31 23:59:59 UTC", "1969-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::utc_time_text(c.moment), c.text);
        EXPECT_EQ(runner::utc_timestamp(c.moment), c.timestamp);
    }
}

TEST(HostName, IsTheOneTheSystemReports) {
    SKIP_WITHOUT("/usr/bin/uname", "coreutils");
    std::string name = run_checker("/usr/bin/uname", "coreutils", {"-n"}, "");
    // Removes the one line feed uname prints after the name, and nothing else.
    if (name.ends_with('\n')) name.pop_back();
    EXPECT_EQ(platform::host_name(), name);
}

}  // namespace
