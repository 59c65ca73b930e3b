// The job summary driven directly: the whole Markdown compared, then read by
// cmark-gfm, so that every fence is seen to hold what a tool printed and no
// HTML of a tool's reaches the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "markdown_checks.hpp"
#include "platform/utf8.hpp"
#include "report_test_support.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/settings/run_config.hpp"
#include "runner/text/control_marks.hpp"

namespace {

using namespace std::chrono_literals;
using report_test::finished;
using report_test::record;

using report_test::CapturedOutput;

// A step that ended with `exit_code`, or with `ending` where there is none.
runner::ProcessStep step(std::string command, std::optional<int> exit_code, std::string output, std::string errors,
                         std::string ending = {}) {
    // The size stored beside each text is its byte count, which the summary prints: the 20 bytes
    // the deliver step writes appear as "Standard output, 20 bytes".
    runner::ProcessStep made;
    made.command = std::move(command);
    made.exit_code = exit_code;
    // With an exit code, its number becomes the ending and the `ending` argument is dropped.
    // Without one, the argument's words are what the summary shows after "It ended with".
    made.ending = exit_code ? std::to_string(*exit_code) : std::move(ending);
    made.output = {output, output.size()};
    made.errors = {errors, errors.size()};
    return made;
}

// Drives a summary formatter without a real run. GoogleTest builds a new fixture for each test, so
// a test may change `config` before it calls summary() without touching the next one.
class StepSummary : public ::testing::Test {
protected:
    StepSummary() {
        config.reports.suite_name = "native_zorl";
        // Goes in front of a test's source path: "tests\native_zorl.cpp" is shown as
        // suite/tests/native_zorl.cpp, with forward slashes.
        config.reports.source_directory = "suite";
    }

    // Plays the runner's part, in its order of calls. The results point to the caller's records,
    // which must outlive this call. The text collects in `out`, so a second call within one test
    // would return both summaries.
    std::string summary(std::vector<runner::FinishedTest> results, std::size_t filtered_out = 0,
                        std::size_t in_other_shards = 0) {
        runner::SideReportContext context{config, out};
        auto formatter = runner::make_step_summary(context);
        runner::RunTally tally;
        tally.total = results.size();
        // This count includes the tests of other shards, and the table takes them out again: 16
        // filtered out with 14 in other shards is shown as 2 and 14.
        tally.filtered_out = filtered_out;
        tally.in_other_shards = in_other_shards;
        formatter->begin_run(results.size(), std::nullopt);
        for (auto& result : results) {
            formatter->announce_test(*result.record);
            formatter->report_result(result, tally);
            // The result is moved away only after report_result() has read it.
            tally.add(std::move(result));
        }
        // A fixed time keeps the last column of the table exact: 2340 ms is shown as 2.34s.
        tally.elapsed = 2340ms;
        formatter->end_run(tally);
        return out.text;
    }

    runner::RunConfig config;
    CapturedOutput out;
};

// A test over its time limit counts as failed, so one failure and one overrun give 2. The ignored
// test gets no duration and must be absent from the slowest tests, which go from the longest time
// to the shortest.
TEST_F(StepSummary, CountsFailuresWithTheirLastToolRunAndTheSlowestTests) {
    runner::TestRecord deliver = record("native_deliver");
    deliver.source_file = "tests\\native_zorl.cpp";
    runner::TestRecord list = record("native_list_empty");
    runner::TestRecord slow = record("native_slow");
    slow.source_file = "tests\\native_zorl.cpp";
    // This test has no failure detail, so its place comes from the record, 70:1, while that of
    // native_deliver comes from its failure, 88:5.
    slow.start_line = 70;
    slow.start_col = 1;
    runner::TestRecord skipped = record("native_skipped");
    skipped.ignored = true;

    auto failed = finished(deliver, runner::TestOutcome::failed(), "captured", 1500ms);
    failed.duration = 1500ms;
    failed.failure = runner::FailureDetail{
        "assertion `left == right` failed: deliver should exit 0\n  left: 3\n right: 0", {"tests\\native_zorl.cpp", 88, 5}};
    failed.steps.push_back(step("zorl setup recvr", 0, "", "READY:recvr\n"));
    // The output begins with three backticks, so its fence needs four. A fence of three would
    // close on that line and let the `<b>` after it through as HTML.
    failed.steps.push_back(step("zorl deliver recvr 'sender id'", 3, "```\n<b>not bold</b>\n", ""));
    // Both steps came before the failure, so the summary says "2 in all" and shows only the
    // second.
    failed.failure->steps_before = failed.steps.size();
    auto passed = finished(list, runner::TestOutcome::passed());
    passed.duration = 20ms;
    auto over = finished(slow, runner::TestOutcome::over_time_limit());
    over.duration = 61s;

    // The list takes a copy of `failed`, so its message can still be read for the check of the
    // rendered page.
    const std::string markdown = summary({passed, failed, over, finished(skipped, runner::TestOutcome::ignored())}, 17);
    EXPECT_EQ(markdown, R"(## native\_zorl: FAILED

| passed | failed | ignored | measured | filtered out | time |
| ---: | ---: | ---: | ---: | ---: | ---: |
| 1 | 2 | 1 | 0 | 17 | 2.34s |

### Failed tests

<details><summary><b>native_deliver</b></summary>

Failed at suite\/tests\/native\_zorl\.cpp\:88\:5:

```
assertion `left == right` failed: deliver should exit 0
  left: 3
 right: 0
```

The last tool run before the failure (2 in all):

```sh
zorl deliver recvr 'sender id'
```

It ended with exit code 3.

Standard output, 20 bytes:

````
```
<b>not bold</b>
````

Standard error, 0 bytes.

</details>

<details><summary><b>native_slow</b></summary>

Failed at suite\/tests\/native\_zorl\.cpp\:70\:1:

```
time limit exceeded
```

No tool run was recorded before the failure.

</details>

### Slowest tests

| test | time |
| :--- | ---: |
| native\_slow | 61.000s |
| native\_deliver | 1.500s |
| native\_list\_empty | 0.020s |

)");

    // Stands after the comparison of the whole text, so that check has run even where the rest is
    // skipped.
    SKIP_MARKDOWN_READER_ON_WINDOWS();
    const std::string html = markdown_check::render(markdown);
    // Four blocks are due: message, command and standard output of the failure, then the message
    // of the overrun. The empty standard error gets its byte count but no block.
    EXPECT_EQ(markdown_check::code_blocks(html),
              (std::vector<std::string>{failed.failure->message + "\n", "zorl deliver recvr 'sender id'\n",
                                        "```\n<b>not bold</b>\n", "time limit exceeded\n"}));
    EXPECT_EQ(markdown_check::element_names(html), markdown_check::summary_elements) << html;
}

// Without a failure the heading says ok and the "Failed tests" section is left out, not shown
// empty.
TEST_F(StepSummary, AllPassedShowsCountsAndTimesOnly) {
    runner::TestRecord one = record("one");
    auto passed = finished(one, runner::TestOutcome::passed());
    passed.duration = 1ms;
    EXPECT_EQ(summary({passed}), R"(## native\_zorl: ok

| passed | failed | ignored | measured | filtered out | time |
| ---: | ---: | ---: | ---: | ---: | ---: |
| 1 | 0 | 0 | 0 | 0 | 2.34s |

### Slowest tests

| test | time |
| :--- | ---: |
| one | 0.001s |

)");
}

// A shard's tests are a third of those selected: the rest are another
// shard's, not filtered out.
TEST_F(StepSummary, AShardNamesItselfAndCountsTheOtherShardsTestsApart) {
    // The shard index counts from zero, so {1, 3} is shown as "shard 2 of 3".
    config.protocol.shard = runner::Shard{1, 3};
    runner::TestRecord one = record("one");
    auto passed = finished(one, runner::TestOutcome::passed());
    passed.duration = 1ms;
    EXPECT_EQ(summary({passed}, 16, 14), R"(## native\_zorl \(shard 2 of 3\): ok

| passed | failed | ignored | measured | filtered out | in other shards | time |
| ---: | ---: | ---: | ---: | ---: | ---: | ---: |
| 1 | 0 | 0 | 0 | 2 | 14 | 2.34s |

### Slowest tests

| test | time |
| :--- | ---: |
| one | 0.001s |

)");
}

// What a tool or a test can print to break out of a fence or into HTML.
const std::vector<std::string> hostile_texts = {
    "```\n<script>alert(1)</script>\n```",
    "``````````\n  ```\n~~~\n</code></pre><img src=x onerror=alert(1)>",
    "no line end ```",
    "carriage\rreturns\r```\r\n<i>x</i>\r",
    "bytes \xFF\xFE and a NUL \0 and caf\xC3\xA9 \xF0\x9F\x90",
    "    ```indented\n\t```\n",
    "",
};

TEST_F(StepSummary, NothingAToolPrintsLeavesItsFenceOrReachesThePageAsHtml) {
    config.reports.suite_name = "<img src=x onerror=alert(1)> *bold* [link](http://x)";
    // The first name carries the characters special to HTML and tables. It also sorts before "t1",
    // so name order equals the order of `hostile_texts`, on which the expected blocks below
    // depend.
    std::vector<std::string> names = {"<b>name</b>|`x`_*#"};
    for (std::size_t index = 1; index < hostile_texts.size(); ++index) names.push_back("t" + std::to_string(index));
    std::vector<runner::TestRecord> records;
    // The records are complete before finished() takes their addresses: a vector that still grew
    // would leave the results with dangling pointers. `names` is filled first for the same reason,
    // as record() is given its c_str().
    for (const auto& name : names) records.push_back(record(name.c_str()));
    std::vector<runner::FinishedTest> results;
    for (std::size_t index = 0; index < hostile_texts.size(); ++index) {
        const std::string& text = hostile_texts[index];
        auto result = finished(records[index], runner::TestOutcome::failed());
        result.failure = runner::FailureDetail{text, {"tests/<x>.cpp", 1, 1}};
        // One text serves as message, command and both streams, so each kind of block meets it.
        // There is no exit code, so the ending is shown in words, with its own HTML and line
        // break.
        result.steps.push_back(step(text, std::nullopt, text, text, "exit <i>3</i>\n# not a heading"));
        result.failure->steps_before = result.steps.size();
        results.push_back(std::move(result));
    }
    const std::string markdown = summary(results);
    // One text holds bytes that are not UTF-8 and a character cut short, so they must have been
    // replaced on the way.
    ASSERT_TRUE(platform::is_valid_utf8(markdown));
    SKIP_MARKDOWN_READER_ON_WINDOWS();
    const std::string html = markdown_check::render(markdown);
    // The same names are expected of the harmless summary in the first test, so a `<script>`,
    // `<img>` or `<i>` that got through would break the equality.
    EXPECT_EQ(markdown_check::element_names(html), markdown_check::summary_elements) << html;

    // In name order: "<b>...", then t1... t6; each with its message, command
    // and the streams that are not empty.
    std::vector<std::string> expected_blocks;
    for (std::size_t index = 0; index < hostile_texts.size(); ++index) {
        const std::string shown = markdown_check::as_code_block(runner::with_marks(hostile_texts[index]));
        expected_blocks.push_back(shown);
        expected_blocks.push_back(shown);
        // Six texts give four blocks each and the empty one gives two, 26 in all.
        if (!hostile_texts[index].empty()) {
            expected_blocks.push_back(shown);
            expected_blocks.push_back(shown);
        }
    }
    EXPECT_EQ(markdown_check::code_blocks(html), expected_blocks) << markdown;
    EXPECT_NE(html.find("<h2>&lt;img src=x onerror=alert(1)&gt; *bold* [link](http://x): FAILED</h2>"),
              std::string::npos)
        << html;
    // Inside the `<summary>` tag Markdown is not read, so the name is escaped as HTML only and its
    // backticks, pipe and star stay as they are.
    EXPECT_NE(html.find("<details><summary><b>&lt;b&gt;name&lt;/b&gt;|`x`_*#</b></summary>"), std::string::npos)
        << html;
    // The line break in the ending has become a space, so the "#" cannot start a line and make a
    // heading.
    EXPECT_NE(html.find("<p>It ended with exit &lt;i&gt;3&lt;/i&gt; # not a heading.</p>"), std::string::npos)
        << html;
}

// Many failures with long texts of many-byte characters: whole failures are
// left out past the bound, with a note.
TEST_F(StepSummary, StaysWithinItsBoundAndSaysWhatItLeftOut) {
    // Each line is 22 bytes, so the text stops at 2979 lines, 65538 bytes.
    std::string long_text;
    while (long_text.size() < 64 * 1024) long_text += "caf\xC3\xA9 ``` <b>\xF0\x9F\x90\xA6</b>\n";
    std::vector<runner::TestRecord> records;
    std::vector<std::string> names;
    // Numbers from 100 to 179 all have three digits, so name order is also numeric order.
    for (int index = 0; index < 80; ++index) names.push_back("failing_" + std::to_string(100 + index));
    for (const auto& name : names) records.push_back(record(name.c_str()));
    std::vector<runner::FinishedTest> results;
    for (const auto& test : records) {
        auto result = finished(test, runner::TestOutcome::failed());
        result.failure = runner::FailureDetail{long_text, {"tests/a.cpp", 1, 1}};
        result.steps.push_back(step("zorl " + long_text, 1, long_text, long_text));
        result.failure->steps_before = result.steps.size();
        results.push_back(std::move(result));
    }
    const std::string markdown = summary(std::move(results));
    EXPECT_LE(markdown.size(), 1'000'000u);
    // The lower bound catches a summary that gives up too early and leaves out failures that would
    // have fitted.
    EXPECT_GT(markdown.size(), 900'000u);
    ASSERT_TRUE(platform::is_valid_utf8(markdown));

    SKIP_MARKDOWN_READER_ON_WINDOWS();
    const std::string html = markdown_check::render(markdown);
    EXPECT_EQ(markdown_check::element_names(html), markdown_check::summary_elements);
    std::size_t shown = 0;
    for (auto at = html.find("<details>"); at != std::string::npos; at = html.find("<details>", at + 1)) ++shown;
    // Four blocks for each failure shown means that none was cut off halfway.
    EXPECT_EQ(markdown_check::code_blocks(html).size(), 4 * shown);
    // Four whole texts take about 262 kB, so fewer than four such failures would fit. More than
    // ten can only be shown if the long texts are shortened too.
    ASSERT_GT(shown, 10u);
    ASSERT_LT(shown, 80u);
    EXPECT_NE(markdown.find("\n\n" + std::to_string(80 - shown) +
                            " failed tests are left out here, to keep this summary within GitHub's size limit; the "
                            "run's own report shows every failure.\n\n### Slowest tests\n"),
              std::string::npos);
}

// The step's summary file may hold what the step wrote before: the bound is
// for the whole file.
TEST_F(StepSummary, WhatTheFileHoldsCountsAgainstTheBound) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("step_summary_test." + std::to_string(std::random_device()()));
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the summary looks at it. They leave 10,000 of the 1,000,000.
    std::ofstream(path) << std::string(990'000, '#');
    config.reports.step_summary = path.string();
    runner::TestRecord test = record("big");
    auto result = finished(test, runner::TestOutcome::failed());
    // The message alone is longer than the room left, so the failure must go as a whole, with the
    // note in the singular.
    result.failure = runner::FailureDetail{std::string(12'000, 'x'), {"tests/a.cpp", 1, 1}};
    const std::string markdown = summary({result});
    std::filesystem::remove(path);
    EXPECT_EQ(markdown.find("<b>big</b>"), std::string::npos);
    EXPECT_NE(markdown.find("1 failed test is left out here"), std::string::npos) << markdown;
    EXPECT_LE(markdown.size(), 10'000u);
}

}  // namespace
