// The junit report driven directly: whole documents compared, and xmllint as
// an independent reader of them.
#include <gtest/gtest.h>

#include <algorithm>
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

using report_test::CapturedOutput;

using report_test::finished;
using report_test::record;

// Runs xmllint over `document`; fails the test when xmllint is missing or
// finds the document malformed.
std::string xmllint(std::vector<std::string> args, const std::string& document) {
    // The lookup runs on the first call alone; later calls reuse the stored path.
    static const std::string program = report_test::find_tool("xmllint");
    // The lone dash tells xmllint to read the document from standard input, so callers pass
    // options alone. It is added last, after options such as --xpath and its expression.
    args.push_back("-");
    return report_test::run_checker(program, "libxml2-utils", std::move(args), document);
}

// The value of an XPath expression; xmllint ends it with a line feed of its own.
std::string xpath(const std::string& document, const std::string& expression) {
    std::string value = xmllint({"--xpath", expression}, document);
    // One line feed at most is removed, so a value that ends in a line feed itself keeps it:
    // "middle\n" arrives as "middle\n\n" and comes back as "middle\n". Stripping all trailing line
    // feeds would break the output cases that end in one.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// Nothing separates the declaration from the root element, since the whole document has to fit on
// one line.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// These suite-level elements stay empty even when tests printed something, because captured output
// belongs to its testcase. The line feed at the end is the single one that document() accepts.
const std::string tail = "<system-out/><system-err/></testsuite></testsuites>\n";

// Builds the expected opening up to the first testcase. The arguments come in the order of the
// attributes: failures, tests, skipped. Tests over the time limit count as failures, and ignored
// tests count in both tests and skipped. The blank before the closing bracket is part of the
// compared text.
std::string head(int failures, int tests, int skipped) {
    return declaration + R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
           std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
           std::to_string(skipped) + R"(" >)";
}

// Each TEST_F gets a fresh fixture, so options, captured text and formatter start anew. A test
// that writes more than one document has to reset the text and the formatter itself.
class JunitReport : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so options and out must stay above
    // formatter, whose initialiser uses both. A test may still change options afterwards and
    // expect the formatter to follow.
    runner::RunOptions options;
    CapturedOutput out;
    std::unique_ptr<runner::ReportFormatter> formatter = runner::make_junit_formatter({options, out, true});

    // Runs the results through the formatter and returns the document.
    std::string document(const std::vector<runner::FinishedTest>& results) {
        // The tally plays the part of the runner's own count: the total is known before the first
        // result, and the outcomes are added one by one.
        runner::RunTally tally;
        tally.total = results.size();
        formatter->begin_run(results.size(), std::nullopt);
        for (const auto& result : results) {
            // Both events are sent for each result, even for quick or ignored tests. Since the
            // expected documents hold no trace of them, this also checks that the junit formatter
            // writes nothing for them.
            formatter->announce_test(*result.record);
            formatter->note_slow_test(*result.record);
            // The formatter gets the tally as it stood before this result; the result is counted
            // on the next line. A copy is handed to add(), so the caller's results stay unchanged.
            formatter->report_result(result, tally);
            tally.add(runner::FinishedTest(result));
        }
        // The return value of end_run must agree with the tally: true exactly when no test failed,
        // which includes a run with no tests.
        const bool success = formatter->end_run(tally);
        EXPECT_EQ(success, tally.failed == 0);
        // The count covers all the text captured so far, so a second document in the same buffer
        // would fail here. It also catches a line feed from a test's output or message that was
        // written raw instead of as a character reference.
        EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1) << "not one line: " << out.text;
        return out.text;
    }

    // The system-out element of a single failed test with this output.
    std::string system_out_of(const std::string& output) {
        // Clearing the text and making a new formatter lets one test call this repeatedly. Without
        // it the next document would be appended to the last one and would no longer start with
        // the expected head.
        out.text.clear();
        formatter = runner::make_junit_formatter({options, out, true});
        const auto t = record("t");
        // The test has to fail, because a passed test's output is left out unless show_output is
        // set.
        const std::string doc = document({finished(t, runner::TestOutcome::failed(), output)});
        const std::string before = head(1, 1, 0) + R"(<testcase classname="integration" name="t" time="0">)" +
                                   R"(<failure type="assert"/>)";
        const std::string after = "</testcase>" + tail;
        // The length is checked first because a short document could match both ends with
        // overlapping text, and the unsigned subtraction below would then wrap around to a huge
        // count.
        if (doc.size() < before.size() + after.size() || !doc.starts_with(before) || !doc.ends_with(after)) {
            // ADD_FAILURE records the problem without leaving the function. The empty string
            // returned next also differs from any system-out element, so the caller's comparison
            // fails too.
            ADD_FAILURE() << "unexpected document: " << doc;
            return {};
        }
        return doc.substr(before.size(), doc.size() - before.size() - after.size());
    }
};

// The second test has output, yet its testcase is as bare as the first one's: with show_output
// off, a passed test's output is dropped. Results given without a duration show a time of 0.
TEST_F(JunitReport, AllPassingWithoutTimes) {
    const auto a = record("native_deliver");
    const auto b = record("native_setup");
    const std::string doc = document({finished(a, runner::TestOutcome::passed()),
                                      finished(b, runner::TestOutcome::passed(), "printed but not shown\n")});
    EXPECT_EQ(doc, head(0, 2, 0) + R"(<testcase classname="integration" name="native_deliver" time="0"/>)" +
                       R"(<testcase classname="integration" name="native_setup" time="0"/>)" + tail);
}

// With no results the head and tail must still meet in a complete document, with all counts at
// zero.
TEST_F(JunitReport, NoResultsStillMakeADocument) {
    EXPECT_EQ(document({}), head(0, 0, 0) + tail);
}

// The testcases follow the order of the results passed in, not the order in which the records are
// declared: "assert" comes before "bare" in the document.
TEST_F(JunitReport, EveryOutcomeInStoredOrder) {
    const auto ok = record("ok");
    const auto bare = record("bare");
    // A variable may bear this name even where the assert macro is defined, because a
    // function-like macro expands only when an opening parenthesis follows its name.
    const auto assert = record("assert");
    const auto message = record("message");
    const auto slow = record("slow");
    // An ignored test gets no testcase element, so its reason appears nowhere in the document; it
    // shows only in the counts.
    auto ignored = record("ignored");
    ignored.ignore_reason = "not today";
    const std::string doc = document({
        finished(ok, runner::TestOutcome::passed(), {}, 250ms),
        finished(assert, runner::TestOutcome::failed(), "before\n", 15'300'000ns),
        finished(bare, runner::TestOutcome::failed()),
        finished(message, runner::TestOutcome::failed_with("test did not panic as expected"), "out"),
        finished(slow, runner::TestOutcome::over_time_limit(), "never written", 2s),
        finished(ignored, runner::TestOutcome::ignored()),
    });
    // Six tests give five testcases: four failures (assert, bare, message, slow), one pass and one
    // ignored test without an element. Times are in seconds without trailing zeros, so 250ms
    // becomes 0.25 and 15'300'000ns becomes 0.0153. The output of the test over its time limit is
    // left out.
    EXPECT_EQ(doc, head(4, 6, 1) +
                       R"(<testcase classname="integration" name="ok" time="0.25"/>)"
                       R"(<testcase classname="integration" name="assert" time="0.0153"><failure type="assert"/>)"
                       R"(<system-out><![CDATA[before]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                       R"(<testcase classname="integration" name="bare" time="0"><failure type="assert"/></testcase>)"
                       R"(<testcase classname="integration" name="message" time="0">)"
                       R"(<failure message="test did not panic as expected" type="assert"/>)"
                       R"(<system-out><![CDATA[out]]></system-out></testcase>)"
                       R"(<testcase classname="integration" name="slow" time="2"><failure type="timeout"/></testcase>)" +
                       tail);
}

TEST_F(JunitReport, ShowOutputAddsTheOutputOfPassedTests) {
    // The fixture has already built the formatter at this point, so the test relies on the
    // formatter reading the option when it writes, not when it is made.
    options.show_output = true;
    const auto quiet = record("quiet");
    const auto loud = record("loud");
    const std::string doc = document(
        {finished(quiet, runner::TestOutcome::passed()), finished(loud, runner::TestOutcome::passed(), "hi\n")});
    // A passed test that printed nothing still gets no system-out element, even with show_output
    // on.
    EXPECT_EQ(doc, head(0, 2, 0) + R"(<testcase classname="integration" name="quiet" time="0"/>)" +
                       R"(<testcase classname="integration" name="loud" time="0">)" +
                       R"(<system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase>)" + tail);
}

// Output, and the system-out element it becomes.
const std::vector<std::pair<std::string, std::string>> cdata_cases = {
    {"plain", "<![CDATA[plain]]>"},
    {"\nmiddle\n", "<![CDATA[]]>&#xA;<![CDATA[middle]]>&#xA;<![CDATA[]]>"},
    {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
    {"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
    {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
    {"]]>\n]]>", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>"},
    {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
    {"<?\n", "<![CDATA[<]]><![CDATA[?]]>&#xA;<![CDATA[]]>"},
    {"a & <b> \"c\"\r\t", "<![CDATA[a & <b> \"c\"\r\t]]>"},
    {"caf\xc3\xa9 \xff", "<![CDATA[caf\xc3\xa9 \xef\xbf\xbd]]>"},
    // Text that looks like a section opening stays text.
    {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
};

TEST_F(JunitReport, OutputBecomesCdataOnOneLine) {
    for (const auto& [output, element] : cdata_cases) {
        // Output is cut at line feeds, and each piece gets its own section with references between
        // them; a run of line feeds gives adjacent references, as in "a\n\n\nb". The sequence
        // "]]>" would close a section early, so it is split after "]]", and "<?" is split after
        // "<". An invalid byte becomes U+FFFD.
        EXPECT_EQ(system_out_of(output), "<system-out>" + element + "</system-out>") << output;
    }
}

TEST_F(JunitReport, XmllintReadsBackEveryOutput) {
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    for (const auto& [output, element] : cdata_cases) {
        // The same reset as in system_out_of, needed because document() adds to the captured text
        // and does not clear it.
        out.text.clear();
        formatter = runner::make_junit_formatter({options, out, true});
        const auto t = record("t");
        const std::string doc = document({finished(t, runner::TestOutcome::failed(), output)});
        std::string expected = output;
        // Only a bad byte at the very end is translated, which covers the one case that has one. A
        // new case with an invalid byte elsewhere needs its own translation here.
        if (expected.ends_with("\xff")) expected.replace(expected.size() - 1, 1, "\xef\xbf\xbd");
        // XML reads a carriage return as a line feed.
        std::replace(expected.begin(), expected.end(), '\r', '\n');
        // The string value of an element joins all its sections and references, so the splits
        // vanish and the original output must come back. The path goes through testcase to pass
        // over the empty system-out of the suite.
        EXPECT_EQ(xpath(doc, "string(//testcase/system-out)"), expected) << doc;
    }
}

// Every character XML 1.0 forbids, in the order of its code: the C0 controls
// but tab, line feed and carriage return, then U+FFFE and U+FFFF; and the
// visible escapes they become. Tab and carriage return stay as they are.
std::string forbidden_in_xml() {
    std::string text;
    // The loop starts at NUL, and appending single characters keeps it, where building from a C
    // string would stop at it. With the line feed erased, 31 control characters remain.
    for (char c = 0; c < 0x20; ++c) text += c;
    std::erase(text, '\n');
    return text + "\xEF\xBF\xBE\xEF\xBF\xBF";
}
// In the raw strings a backslash is an ordinary character, so \x00 is four characters of text,
// while the plain "\t" and "\r" are real control characters. Callers use substr(4) to drop the
// escape for NUL.
const std::string forbidden_escaped = R"(\x00\x01\x02\x03\x04\x05\x06\x07\x08)"
                                      "\t"
                                      R"(\x0B\x0C)"
                                      "\r"
                                      R"(\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F)"
                                      R"(\u{FFFE}\u{FFFF})";

TEST_F(JunitReport, CharactersXmlForbidsBecomeVisibleEscapes) {
    // A test name is a C string: it holds every forbidden character but NUL.
    static const std::string name = "name" + forbidden_in_xml().substr(1);
    const auto t = record(name.c_str());
    const std::string coloured = "\x1b[31merror:\x1b[0m no perch\n";
    const std::string doc = document(
        {finished(t, runner::TestOutcome::failed_with("message" + forbidden_in_xml()), forbidden_in_xml() + coloured)});
    // The escape character of the colour codes is made visible as \x1B, and the rest of each code
    // stays as text. The name lacks the NUL escape, while the message and the output have it.
    EXPECT_EQ(doc, head(1, 1, 0) + R"(<testcase classname="integration" name="name)" + forbidden_escaped.substr(4) +
                       R"(" time="0"><failure message="message)" + forbidden_escaped + R"(" type="assert"/>)" +
                       "<system-out><![CDATA[" + forbidden_escaped + R"(\x1B[31merror:\x1B[0m no perch]]>)" +
                       "&#xA;<![CDATA[]]></system-out></testcase>" + tail);
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    // With --noout xmllint only parses, so this checks that the document is well formed.
    xmllint({"--noout"}, doc);
    // CI servers read reports with junitparser, among others. A reader turns a
    // tab or carriage return in an attribute into a blank, and a carriage
    // return in text into a line feed.
    const std::string read_back = report_test::run_checker(
        "/usr/bin/python3", "python3-junitparser",
        {"-c", "import sys, junitparser\n"
               "for suite in junitparser.JUnitXml.fromstring(sys.stdin.buffer.read()):\n"
               "    for case in suite:\n"
               "        sys.stdout.write('|'.join([case.name, case.result[0].message, case.system_out]))\n"},
        doc);
    std::string in_attribute = forbidden_escaped;
    std::replace(in_attribute.begin(), in_attribute.end(), '\t', ' ');
    std::replace(in_attribute.begin(), in_attribute.end(), '\r', ' ');
    std::string in_text = forbidden_escaped;
    std::replace(in_text.begin(), in_text.end(), '\r', '\n');
    // The escapes are read back as backslash text, not turned into control characters again,
    // because the document holds them as ordinary characters.
    EXPECT_EQ(read_back, "name" + in_attribute.substr(4) + "|message" + in_attribute + "|" + in_text +
                             "\\x1B[31merror:\\x1B[0m no perch\n");
}

TEST_F(JunitReport, ClassAndNameFollowTheTestKind) {
    using runner::TestKind;
    struct Case {
        const char* name;
        TestKind kind;
        const char* classname;
        const char* testname;
    };
    // Integration and unknown tests keep their whole name, even with "::" in it. A unit test is
    // split at its last "::", or gets the class "root" without one. A documentation example is
    // split at its first " - " and the blanks around both parts are trimmed, so "a - b - c" gives
    // "a" and "b - c"; without a separator the class is "example".
    const std::vector<Case> cases = {
        {"native_setup", TestKind::Integration, "integration", "native_setup"},
        {"a::b", TestKind::Integration, "integration", "a::b"},
        {"odd one", TestKind::Unknown, "unknown", "odd one"},
        {"outer::inner::leaf", TestKind::Unit, "outer::inner", "leaf"},
        {"module::leaf", TestKind::Unit, "module", "leaf"},
        {"top_level", TestKind::Unit, "root", "top_level"},
        {"src/lib.rs - parse (line 12)", TestKind::DocExample, "src/lib.rs", "parse (line 12)"},
        {"  src/a.rs   -   item  ", TestKind::DocExample, "src/a.rs", "item"},
        {"a - b - c", TestKind::DocExample, "a", "b - c"},
        {"no separator", TestKind::DocExample, "example", "no separator"},
    };
    std::vector<runner::TestRecord> records;
    // All records are stored before the first result is made from one, since a growing vector may
    // move its elements and leave references to them dangling.
    for (const auto& c : cases) records.push_back(record(c.name, c.kind));
    std::vector<runner::FinishedTest> results;
    std::string expected = head(0, static_cast<int>(cases.size()), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        results.push_back(finished(records[i], runner::TestOutcome::passed()));
        expected += std::string(R"(<testcase classname=")") + cases[i].classname + R"(" name=")" + cases[i].testname +
                    R"(" time="0"/>)";
    }
    EXPECT_EQ(document(results), expected + tail);
}

TEST_F(JunitReport, MarkupInNamesAndMessagesIsEscaped) {
    const auto t = record("a<b>&\"c\"");
    const std::string message = "panic did not contain expected string\n      panic message: \"x < y & z\"";
    const std::string doc = document({finished(t, runner::TestOutcome::failed_with(message))});
    // The line feed in the message has to be written as &#xA;: a raw one in an attribute would be
    // read back as a blank.
    EXPECT_EQ(doc, head(1, 1, 0) +
                       R"(<testcase classname="integration" name="a&lt;b&gt;&amp;&quot;c&quot;" time="0">)"
                       R"(<failure message="panic did not contain expected string&#xA;      panic message: )"
                       R"(&quot;x &lt; y &amp; z&quot;" type="assert"/></testcase>)" +
                       tail);
    // The exact comparison above comes first, so it still runs where the outside reader is
    // skipped.
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    EXPECT_EQ(xpath(doc, "string(//testcase/@name)"), "a<b>&\"c\"");
    EXPECT_EQ(xpath(doc, "string(//failure/@message)"), message);
}

TEST_F(JunitReport, XmllintSeesTheTestcasesAndCounts) {
    SKIP_HOST_CHECKERS_ON_WINDOWS();
    const auto a = record("a");
    const auto b = record("b");
    const auto c = record("c");
    const auto d = record("d");
    const std::string doc = document({finished(a, runner::TestOutcome::passed()),
                                      finished(b, runner::TestOutcome::failed(), "\nthread 'b' panicked at x:1:2:\n"),
                                      finished(c, runner::TestOutcome::over_time_limit()),
                                      finished(d, runner::TestOutcome::ignored())});
    xmllint({"--noout"}, doc);
    // Three elements against a tests attribute of 4: the ignored test is counted but has no
    // testcase.
    EXPECT_EQ(xpath(doc, "count(/testsuites/testsuite/testcase)"), "3");
    EXPECT_EQ(xpath(doc, "string(/testsuites/testsuite/@failures)"), "2");
    EXPECT_EQ(xpath(doc, "string(/testsuites/testsuite/@tests)"), "4");
    EXPECT_EQ(xpath(doc, "string(/testsuites/testsuite/@skipped)"), "1");
    // The string value of a node set is that of its first node, so this names the first testcase
    // with an assert failure. The failures count of 2 is made up of this one and the timeout
    // below.
    EXPECT_EQ(xpath(doc, "string(//testcase[failure/@type='assert']/@name)"), "b");
    EXPECT_EQ(xpath(doc, "string(//testcase[failure/@type='timeout']/@name)"), "c");
    EXPECT_EQ(xpath(doc, "count(//testcase[@name='c']/system-out)"), "0");
}

}  // namespace
