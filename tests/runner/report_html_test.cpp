// The run's page driven directly, and the HTML pieces it is made of: the
// escapes that keep a program's output from acting, a whole page compared
// byte for byte, and the bounds. Chromium reads a real run's page in the
// suite's browser check (tests/suite/html_page_browser_check.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "report_test_support.hpp"
#include "runner/ci/page_pieces.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/settings/run_config.hpp"
#include "runner/text/time_text.hpp"
#include "tests/system_expectations.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using report_test::record;

using report_test::CapturedOutput;

// Escapes into an empty page, since append_text adds to what is already there. Marks::Elements
// wraps each mark for a control character in a span, and Marks::Plain writes the bare mark.
std::string escaped(std::string_view text, runner::html::Marks marks = runner::html::Marks::Elements) {
    std::string page;
    runner::html::append_text(page, text, marks);
    return page;
}

// Markup characters become entities, and an ampersand is escaped even where it already begins an
// entity: a printed &amp; becomes &amp;amp; and so reads as it was printed. Tabs and line feeds
// stay, while a carriage return is shown as \x0D.
TEST(HtmlText, NothingPrintedCanActOrHide) {
    using namespace std::string_literals;
    // The case with a null byte needs the s suffix: made from a plain literal, the string would
    // end before the null and hold only "a".
    struct Case {
        std::string text;
        // Only this form tells a real control character from a program that printed a backslash
        // and x1B as four characters. The last case prints those four and gets no span; in the
        // plain form the two look alike.
        std::string element;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"<img src=x onerror='a()'>", "&lt;img src=x onerror=&#39;a()&#39;&gt;", "&lt;img src=x onerror=&#39;a()&#39;&gt;"},
        {"</pre></details>\"&amp;]]>", "&lt;/pre&gt;&lt;/details&gt;&quot;&amp;amp;]]&gt;",
         "&lt;/pre&gt;&lt;/details&gt;&quot;&amp;amp;]]&gt;"},
        {"a\0b"s, "a<span class=\"c\">\\x00</span>b", "a\\x00b"},
        {"\x1B[31mred\x1B[0m\r\n", "<span class=\"c\">\\x1B</span>[31mred<span class=\"c\">\\x1B</span>[0m<span "
                                   "class=\"c\">\\x0D</span>\n",
         "\\x1B[31mred\\x1B[0m\\x0D\n"},
        {"tab\tline\n\x7F", "tab\tline\n<span class=\"c\">\\x7F</span>", "tab\tline\n\\x7F"},
        // Invalid UTF-8: one U+FFFD per maximal invalid part.
        {"\xC3(\xFF\xE2\x82", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A C1 control, a right-to-left override and a noncharacter.
        {"\xC2\x85|\xE2\x80\xAE|\xEF\xBF\xBE", "<span class=\"c\">\\u{85}</span>|<span class=\"c\">\\u{202E}</span>|<span "
                                             "class=\"c\">\\u{FFFE}</span>",
         "\\u{85}|\\u{202E}|\\u{FFFE}"},
        {"caf\xC3\xA9 \xF0\x9F\x90\xA6 \\x1B", "caf\xC3\xA9 \xF0\x9F\x90\xA6 \\x1B", "caf\xC3\xA9 \xF0\x9F\x90\xA6 \\x1B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped(c.text), c.element) << c.text;
        EXPECT_EQ(escaped(c.text, runner::html::Marks::Plain), c.plain) << c.text;
    }
}

// The unit is chosen after rounding: 999,600 ns would round to 1000 µs and is written as 1.0 ms,
// and 999.96 ms becomes 1.00 s. Milliseconds have one decimal below 100, so 99.95 ms rounds to 100
// and loses it. Seconds have two and do not turn into minutes, and a negative time reads as zero.
TEST(HtmlText, DurationsReadAtAGlance) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {0ns, "0 \xC2\xB5s"},      {850'400ns, "850 \xC2\xB5s"}, {999'600ns, "1.0 ms"},
        {12'345'678ns, "12.3 ms"}, {507'000'000ns, "507 ms"},   {999'960'000ns, "1.00 s"},
        {1'254'000'000ns, "1.25 s"}, {-5ns, "0 \xC2\xB5s"},   {99'950'000ns, "100 ms"},
        {1'005'000'000ns, "1.01 s"}, {62'500'000'000ns, "62.50 s"},
    };
    for (const auto& [duration, text] : cases) {
        EXPECT_EQ(runner::duration_text(duration), text) << duration.count();
    }
}

// Builds the record of one program run. Without an exit code it gets an ending that starts with
// "none: ", which the page must show as "no exit code: " and the reason.
runner::ProcessStep step(std::string command, Clock::time_point started, std::chrono::microseconds took,
                         std::optional<int> exit_code, std::string out, std::string err) {
    runner::ProcessStep step;
    step.command = std::move(command);
    step.started = started;
    step.ended = started + took;
    step.exit_code = exit_code;
    step.ending = exit_code ? std::to_string(*exit_code) : "none: killed at the suite's time limit";
    // The excerpt and the size of the full output are separate values. They agree here; a test
    // that wants a longer output than its excerpt raises the size afterwards.
    step.output = {out, out.size()};
    step.errors = {err, err.size()};
    return step;
}

// Plays a run through the page formatter. The suite name goes into the title and heading, the
// thread count into the summary, and the source directory in front of the failure's path. A test
// sets its other settings before it calls page, because the formatter is made there.
class HtmlPageReport : public ::testing::Test {
protected:
    runner::RunConfig config;
    CapturedOutput out;

    HtmlPageReport() {
        config.options.test_threads = 2;
        config.reports.suite_name = "native_zorl";
        config.reports.source_directory = "suite";
    }

    // Reports the results in the order given and returns the page, which is complete only after
    // end_run.
    std::string page(const std::vector<runner::FinishedTest>& results, std::chrono::nanoseconds elapsed) {
        const auto formatter = runner::make_html_page({config, out});
        runner::RunTally tally;
        tally.total = results.size();
        formatter->begin_run(results.size(), std::nullopt);
        for (const auto& result : results) {
            formatter->announce_test(*result.record);
            formatter->report_result(result, tally);
            tally.add(runner::FinishedTest(result));
        }
        // The elapsed time has to be in the tally before end_run, which writes the summary. It is
        // separate from the tests' own times: the large test below gives 35 ms while its timeline
        // ends at 30 ms.
        tally.elapsed = elapsed;
        // The return value tells whether the run succeeded, so it must be false as soon as one
        // test has failed.
        EXPECT_EQ(formatter->end_run(tally), tally.failed == 0);
        return out.text;
    }

    // The page's body: what follows the fixed head.
    static std::string body(const std::string& page) {
        const std::string head_end = "</style></head>\n<body>\n";
        const auto at = page.find(head_end);
        // Without the expected head the whole page is returned, so that a failed comparison shows
        // what was written instead of an empty text.
        return at == std::string::npos ? page : page.substr(at + head_end.size());
    }
};

TEST_F(HtmlPageReport, ShowsTheRunItsTimelineAndTheFailedTestFirstWithItsPrograms) {
    // The shard's index counts from zero and the page counts from one, so this reads "shard 2 of
    // 3".
    config.protocol.shard = runner::Shard{1, 3};
    // The third value is a link. Only the commit has one and becomes an anchor, with the ampersand
    // in its address escaped; the others are plain text, escaped as well.
    config.reports.run_properties = {{"tool", "/opt/zorl <\"new\">", ""},
                                     {"suite version", "0.1.0", ""},
                                     {"host", "ci-7", ""},
                                     {"started", "2026-12-18 06:47:28 UTC", ""},
                                     {"commit", "abc123", "https://github.com/z/z/commit/abc123?a=1&b=2"}};
    // Long before the run began, so that the timeline starts at the first test.
    const Clock::time_point base = Clock::now() - 1h;
    const auto deliver = record("native_deliver");
    const auto setup = record("native_setup");
    auto skipped = record("native_skipped");
    skipped.ignored = true;
    skipped.ignore_reason = "needs a network";

    runner::FinishedTest failed{&deliver, runner::TestOutcome::failed(), std::nullopt, "captured <b>\n"};
    failed.duration = 20ms;
    // The timeline runs from the first start to the last end, here 30 ms from base. A test that
    // starts at 10 ms and takes 20 ms gets a bar at 33.333% with a width of 66.667%.
    failed.started = base + 10ms;
    // Lanes count from zero, so this test stands in the row of thread 2; the passed one keeps the
    // default and stands in thread 1.
    failed.lane = 1;
    // The message tries to close its own element and start a script, and has to arrive as text.
    // The path's backslashes become slashes after the suite's directory.
    failed.failure = runner::FailureDetail{"expected stderr to hold SENT:recvr, got:\n</pre><script>x()</script>",
                                           {"tests\\native_zorl.cpp", 120, 5}};
    // Programs are placed within their test's bar: this one starts 1 ms into 20 ms and runs for 15
    // ms, which gives 5% and 75%. The next starts at 10 ms and takes 5 ms, hence 50% and 25%.
    auto background = step("zorl poll p2ptest --setup", base + 11ms, 15ms, 0, "hello\n", "");
    // A program in the background gets a note beside its command, and no stdin section. The passed
    // test's program, in the foreground with empty input, still shows one of 0 bytes.
    background.background = true;
    background.environment = {"set HOME=/tmp/h", "remove ZORL_SESSION_ID"};
    failed.steps.push_back(std::move(background));
    auto foreground = step("zorl deliver recvr senderid", base + 20ms, 5ms, std::nullopt, "",
                           "\x1B[31m<img src=x onerror=alert(1)>\xFF");
    foreground.input = {"body\n", 5};
    // Pretends that the program printed far more than the excerpt holds: the heading must say 4000
    // bytes, not the length of the text below it.
    foreground.errors.size = 4000;
    failed.steps.push_back(std::move(foreground));

    runner::FinishedTest passed{&setup, runner::TestOutcome::passed(), std::nullopt, ""};
    passed.duration = 30ms;
    passed.started = base;
    passed.steps.push_back(step("zorl setup testid", base + 5ms, 10ms, 0, "", "READY:testid\n"));

    const runner::FinishedTest ignored{&skipped, runner::TestOutcome::ignored(), std::nullopt, ""};

    // The passed test is reported first, yet the page lists the failed one first and numbers the
    // tests in the order shown. The failed test is therefore t1 and the passed one t2, and the
    // bars of the timeline must link to these numbers.
    const std::string text = page({passed, failed, ignored}, 35ms);
    // The policy lets in inline styles and images from data addresses but no script, so markup
    // that slipped through the escapes still could not run one. The text of the style element is
    // not compared here or below.
    EXPECT_TRUE(text.starts_with(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" "
        "content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action "
        "'none'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>native_zorl: 1 of "
        "3 tests failed</title>\n<style>"))
        << text;
    // The raw string is cut around the U+FFFD bytes because escapes are not read inside it; the
    // \x1B it holds is the visible mark itself. Each pre element starts with a line feed, which an
    // HTML parser drops, so output that begins with an empty line keeps it.
    EXPECT_EQ(body(text), R"(<header><h1>native_zorl</h1><p class="summary">3 tests: <span class="failed-count">1 failed</span>, 1 passed, 1 ignored; 35.0 ms; 2 tests at a time; <span class="shard">shard 2 of 3</span></p><dl class="run"><dt>tool</dt><dd>/opt/zorl &lt;&quot;new&quot;&gt;</dd><dt>suite version</dt><dd>0.1.0</dd><dt>host</dt><dd>ci-7</dd><dt>started</dt><dd>2026-12-18 06:47:28 UTC</dd><dt>commit</dt><dd><a href="https://github.com/z/z/commit/abc123?a=1&amp;b=2">abc123</a></dd></dl></header>
<h2>Timeline</h2>
<div class="timeline"><div class="axis"><span style="left:0.000%">0</span><span style="left:25.000%">7.5 ms</span><span style="left:50.000%">15.0 ms</span><span style="left:75.000%">22.5 ms</span><span style="right:0">30.0 ms</span></div>
<div class="lane"><span class="lane-name">thread 1</span><a class="bar" href="#t2" style="left:0.000%;width:100.000%" title="native_setup: passed, 30.0 ms"><span class="run" style="left:16.667%;width:33.333%"></span></a></div>
<div class="lane"><span class="lane-name">thread 2</span><a class="bar failed" href="#t1" style="left:33.333%;width:66.667%" title="native_deliver: failed, 20.0 ms"><span class="run background" style="left:5.000%;width:75.000%"></span><span class="run" style="left:50.000%;width:25.000%"></span></a></div>
</div>
<h2>Tests</h2>
<details class="test failed" id="t1" open><summary><span class="outcome">failed</span> <span class="name">native_deliver</span><span class="time">20.0 ms</span></summary><div class="body"><p class="where">at <code>suite/tests/native_zorl.cpp:120:5</code></p><pre class="failure">
expected stderr to hold SENT:recvr, got:
&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;</pre><h3>Output</h3><pre class="output">
captured &lt;b&gt;
</pre><h3>Programs run</h3><ol class="steps">
<li class="step"><div class="head"><b>1</b> <code class="command">zorl poll p2ptest --setup</code> <span class="note">in the background</span><br><span class="ending">exit code 0</span><span class="time">started at +1.0 ms, took 15.0 ms</span></div><dl><dt>environment</dt><dd><pre class="environment">
set HOME=/tmp/h
remove ZORL_SESSION_ID
</pre></dd><dt>stdout <span class="note">6 bytes</span></dt><dd><pre class="stdout">
hello
</pre></dd><dt>stderr <span class="note">0 bytes</span></dt><dd><pre class="stderr">
</pre></dd></dl></li>
<li class="step"><div class="head"><b>2</b> <code class="command">zorl deliver recvr senderid</code><br><span class="ending bad">no exit code: killed at the suite&#39;s time limit</span><span class="time">started at +10.0 ms, took 5.0 ms</span></div><dl><dt>stdin <span class="note">5 bytes</span></dt><dd><pre class="stdin">
body
</pre></dd><dt>stdout <span class="note">0 bytes</span></dt><dd><pre class="stdout">
</pre></dd><dt>stderr <span class="note">4000 bytes</span></dt><dd><pre class="stderr">
<span class="c">\x1B</span>[31m&lt;img src=x onerror=alert(1)&gt;)"
                          "\xEF\xBF\xBD"
                          R"(</pre></dd></dl></li>
</ol></div></details>
<details class="test passed" id="t2"><summary><span class="outcome">passed</span> <span class="name">native_setup</span><span class="time">30.0 ms</span></summary><div class="body"><h3>Programs run</h3><ol class="steps">
<li class="step"><div class="head"><b>1</b> <code class="command">zorl setup testid</code><br><span class="ending">exit code 0</span><span class="time">started at +5.0 ms, took 10.0 ms</span></div><dl><dt>stdin <span class="note">0 bytes</span></dt><dd><pre class="stdin">
</pre></dd><dt>stdout <span class="note">0 bytes</span></dt><dd><pre class="stdout">
</pre></dd><dt>stderr <span class="note">13 bytes</span></dt><dd><pre class="stderr">
READY:testid
</pre></dd></dl></li>
</ol></div></details>
<details class="test ignored" id="t3"><summary><span class="outcome">ignored</span> <span class="name">native_skipped</span></summary><div class="body"><p class="note">needs a network</p></div></details>
</body></html>
)");
}

// A single test has a wording of its own in the title. It also has no steps, so the page must say
// that no programs were recorded instead of showing an empty list.
TEST_F(HtmlPageReport, ARunWithoutFailuresSaysSoInItsTitle) {
    const auto only = record("only");
    runner::FinishedTest passed{&only, runner::TestOutcome::passed(), std::nullopt, ""};
    passed.started = Clock::now() - 1h;
    passed.duration = 1ms;
    const std::string text = page({passed}, 1ms);
    EXPECT_NE(text.find("<title>native_zorl: the test passed</title>"), std::string::npos);
    EXPECT_NE(text.find("<p class=\"note\">no programs recorded</p>"), std::string::npos);
}

// Three tests with eight programs and two outputs each offer about 48 MiB. The page has to stay
// below 19 MiB and name what it left out at each level: the rest of a text, the rest of a test's
// programs, and all details of a test.
TEST_F(HtmlPageReport, IsBoundedHoweverMuchTheProgramsPrinted) {
    const Clock::time_point base = Clock::now() - 1h;
    const auto test = record("loud");
    runner::FinishedTest failed{&test, runner::TestOutcome::failed(), std::nullopt, ""};
    failed.started = base;
    failed.duration = 1s;
    // Each excerpt past the bound of one text, and all of them past the page's.
    const std::string loud(runner::html::text_bound + 100, 'x');
    for (int i = 0; i < 8; ++i) {
        failed.steps.push_back(step("zorl flood", base, 1ms, 0, loud, loud));
    }
    std::vector<runner::FinishedTest> results(3, failed);
    const std::string text = page(results, 1s);
    EXPECT_LT(text.size(), std::size_t{19} << 20);
    EXPECT_NE(text.find("<p class=\"note\">[the page shows the first 1048576 of these 1048676 bytes]</p>"),
              std::string::npos);
    // Each program adds about 2 MiB, one for either output, so the six programs shown before this
    // note already take some 12 MiB.
    EXPECT_NE(text.find("[left out: programs 7 to 8; the page holds no more of its tests' details]"),
              std::string::npos);
    EXPECT_NE(text.find("<div class=\"body\"><p class=\"note\">[left out: the page holds no more of its tests' "
                        "details]</p></div>"),
              std::string::npos);
    // The bounds cut contents, not structure: the page must still be closed properly.
    EXPECT_TRUE(text.ends_with("</body></html>\n"));
}

// An absolute path's start on this system: a drive on Windows.
const std::string root = system_expectations::windows ? "C:" : "";

// Stands in for the lookup of what the suite kept, by the test's name. One path lies below the
// page's folder and one outside it, so that both kinds of relative link are covered.
std::vector<runner::RunProperty> kept_of(std::string_view test) {
    if (test != "native_deliver") {
        return {};
    }
    return {{"the kept home's page", root + "/work/ci/kept homes/.tmpAb#1/replay/index.html", ""},
            {"replay.sh", root + "/tmp/.tmpCd2/replay/replay.sh", ""}};
}

// A failed test links what the suite kept of it, relative to the page's own
// folder, so that the links hold in an artifact that keeps both.
TEST_F(HtmlPageReport, AFailedTestLinksWhatWasKeptOfItRelativeToThePage) {
    // Links are counted from this file's folder, /work/ci. The first path only loses that start;
    // the second has to climb two folders and becomes ../../tmp/.tmpCd2/replay/replay.sh.
    config.reports.html_page = root + "/work/ci/run.html";
    config.reports.test_files = kept_of;
    const auto deliver = record("native_deliver");
    const auto setup = record("native_setup");
    runner::FinishedTest failed{&deliver, runner::TestOutcome::failed(), std::nullopt, ""};
    runner::FinishedTest passed{&setup, runner::TestOutcome::passed(), std::nullopt, ""};
    const std::string text = page({failed, passed}, 1ms);
    // The space and the number sign are percent-encoded in the link, since a bare # would start a
    // fragment and cut the path short. The title keeps the absolute path as it is, for a reader on
    // the machine that ran the suite.
    EXPECT_NE(text.find("<div class=\"body\"><p class=\"files\"><a href=\"kept%20homes/.tmpAb%231/replay/index.html\" "
                        "title=\"" + root + "/work/ci/kept homes/.tmpAb#1/replay/index.html\">the kept home&#39;s page</a> "
                        "\xC2\xB7 <a href=\"../../tmp/.tmpCd2/replay/replay.sh\" "
                        "title=\"" + root + "/tmp/.tmpCd2/replay/replay.sh\">replay.sh</a></p>"),
              std::string::npos)
        << text;
    // The passed test must have no such links. The search starts where native_setup is first
    // mentioned, so it relies on the failed test's links standing before that place.
    EXPECT_EQ(text.find("class=\"files\"", text.find("native_setup")), std::string::npos);
}

}  // namespace
