// The run's page (NATIVE_ZORL_HTML_REPORT and the like): one HTML file that
// needs nothing beside it. The summary, a timeline with one lane per place for
// tests at once, a bar per test and in it the programs it ran, then every test,
// the failed ones first and open, with their failure and their programs.
// Written whole when the run ends; each test's part is made as its result
// comes, so that nothing of a result is kept but what the page shows.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "runner/ci/page_pieces.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/running/failure_text.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// What the parts of the tests may take, the failed ones first, counted as
// written (escapes included): a run whose programs print at length, whatever
// the bytes, still gives a page a browser opens.
constexpr std::size_t failed_parts_bound = std::size_t{12} << 20;
constexpr std::size_t other_parts_bound = std::size_t{4} << 20;

// Takes the place of a whole part once its group's bound is used up; the test still keeps its bar
// and its line in the list.
constexpr std::string_view left_out = "<p class=\"note\">[left out: the page holds no more of its tests' details]</p>";

// One program's run, kept relative to its test so that append_bar can scale it against the test's
// own length.
struct Span {
    Clock::duration from;  // after the test's start
    Clock::duration length;
    bool background;
};

// What is kept of a result from report_result until end_run. The record is only pointed to, so it
// must live until end_run has read its name.
struct ShownTest {
    const TestRecord* record;
    bool failed;
    // False for an ignored test and for one whose start was never set: such a test gets no bar, no
    // lane and no time.
    bool ran;
    std::string outcome;
    std::chrono::nanoseconds duration;
    Clock::time_point started;
    std::size_t lane;
    std::vector<Span> runs;
    std::string part;  // the body of its <details>
};

std::string outcome_text(const FinishedTest& result) {
    switch (result.outcome.kind) {
    // A passed test that still carries a failure is one that was expected to fail.
    case TestOutcome::Kind::Passed: return result.failure ? "passed, failing as expected" : "passed";
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage: return "failed";
    case TestOutcome::Kind::OverTimeLimit: return "failed: over the time limit";
    case TestOutcome::Kind::Ignored: return "ignored";
    case TestOutcome::Kind::Measured: return "measured";
    }
    // Reached only by a value outside the kinds above. As there is no default label, a compiler
    // can warn when a new kind is not handled here.
    return "unknown";
}

// `path` as a link from a page in `page_folder`: relative, so that it holds
// wherever the two are moved together (a CI artifact), with "/" between names
// and every byte but the unreserved ones and "/" percent-encoded.
std::string link_from(const std::filesystem::path& page_folder, const std::string& path) {
    // lexically_relative compares names without asking the file system, so both sides have to be
    // in normal form. From the folder /out/report, the file /out/files/a.txt becomes
    // ../files/a.txt.
    const std::filesystem::path target = platform::path_from_utf8(path).lexically_normal();
    std::filesystem::path relative = page_folder.empty() ? target : target.lexically_relative(page_folder);
    // The result is empty where no relative path exists, as between two drives or from an absolute
    // folder to a relative target. The link is then the target as it stands.
    if (relative.empty()) {
        relative = target;
    }
    std::string text = platform::utf8_from_path(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string link;
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            link += c;
        } else {
            // Each byte is encoded by itself, high half first: a space (0x20) gives %20, and an é,
            // two bytes in UTF-8, gives %C3%A9.
            link += '%';
            link += hex[byte >> 4];
            link += hex[byte & 0xF];
        }
    }
    return link;
}

// A share of the run as CSS takes it: a percentage with three decimals.
std::string percent(Clock::duration part, Clock::duration whole) {
    // A part that begins before the whole or runs past it is held to its edges. The whole must be
    // at least one tick, as it is the upper limit here and the divisor below; both callers see to
    // that.
    const auto count = std::clamp<long long>(part.count(), 0, whole.count());
    // Counted in thousandths of a percent and rounded to the nearest: a third gives 33333, shown
    // as 33.333%. With nanosecond ticks, the product would overflow 64 bits for a run of a little
    // over a day, hence the floating point.
    const long long thousandths = static_cast<long long>(
        (static_cast<long double>(count) * 100'000.0L) / static_cast<long double>(whole.count()) + 0.5L);
    std::string text = std::to_string(thousandths / 1000) + ".";
    const std::string decimals = std::to_string(thousandths % 1000);
    // Zeros lost in the conversion are put back: 50 thousandths are "0." and "0" and "50", so
    // 0.050% and not 0.50%.
    text.append(3 - decimals.size(), '0');
    return text + decimals + "%";
}

// Gathers a ShownTest for each result and writes nothing until end_run, which sorts them and
// builds the page in one string. The members have no lock, so calls must not overlap.
class HtmlPage final : public QuietFormatter {
public:
    explicit HtmlPage(const SideReportContext& context) : out_(context.out), run_(context.run) {
        if (run_.reports.html_page) {
            // Made absolute so that links to absolute test files can be relative to it. If that
            // fails, the folder stays empty and link_from uses the files' own paths.
            std::error_code error;
            const auto page = std::filesystem::absolute(platform::path_from_utf8(*run_.reports.html_page), error);
            if (!error) {
                page_folder_ = page.parent_path().lexically_normal();
            }
        }
    }

    // The timeline starts here rather than at the first test, so that time spent before that test
    // shows as a gap.
    void begin_run(std::size_t, std::optional<std::uint64_t>) override { begun_ = Clock::now(); }

    void report_result(const FinishedTest& result, const RunTally&) override {
        ShownTest test{result.record,
                       result.outcome.counts_as_failed(),
                       result.outcome.kind != TestOutcome::Kind::Ignored && result.started != Clock::time_point{},
                       outcome_text(result),
                       result.duration,
                       result.started,
                       result.lane,
                       {},
                       {}};
        test.runs.reserve(result.steps.size());
        for (const ProcessStep& step : result.steps) {
            test.runs.push_back({step.started - result.started, step.ended - step.started, step.background});
        }
        // Failed and other tests count against separate bounds, so passing tests that print a lot
        // and finish early cannot take the room of a failure that comes later.
        std::size_t& used = test.failed ? failed_used_ : other_used_;
        const std::size_t bound = test.failed ? failed_parts_bound : other_parts_bound;
        // The count can end above its bound, since part_of cuts texts but still writes the markup
        // around them, and the note counts too. Comparing first keeps the subtraction from
        // wrapping around.
        test.part = used < bound ? part_of(result, bound - used) : std::string(left_out);
        used += test.part.size();
        tests_.push_back(std::move(test));
    }

    bool end_run(const RunTally& tally) override {
        // The order must be final before the timeline is written: a bar links to its test by
        // position, so #t3 and the id t3 both mean tests_[2]. Tests with the same name stay in the
        // order their results came.
        std::stable_sort(tests_.begin(), tests_.end(), [](const ShownTest& a, const ShownTest& b) {
            if (a.failed != b.failed) {
                return a.failed;
            }
            return std::strcmp(a.record->name, b.record->name) < 0;
        });
        std::string page;
        // Only an estimate to spare reallocations; the parts' bytes are the one exact figure in
        // it, and a longer page still comes out whole.
        page.reserve(8192 + tests_.size() * 512 + failed_used_ + other_used_);
        html::append_page_start(page, title(tally));
        append_summary(page, tally);
        append_timeline(page);
        // read_shard in page_merge.cpp looks for this heading, line feed included, and expects
        // nothing but the tests' blocks between it and the page's end.
        page += "<h2>Tests</h2>\n";
        for (std::size_t index = 0; index < tests_.size(); ++index) {
            append_test(page, tests_[index], index);
        }
        html::append_page_end(page);
        out_.write(page);
        // Tells whether the run passed, not whether the page was written.
        return tally.failed == 0;
    }

private:
    std::string suite_name() const { return run_.reports.suite_name; }

    std::string title(const RunTally& tally) const {
        std::string title = suite_name() + ": ";
        if (tally.failed > 0) {
            return title + std::to_string(tally.failed) + " of " + std::to_string(tally.total) + " tests failed";
        }
        return title + (tally.total == 1 ? "the test passed" : "all " + std::to_string(tally.total) + " tests passed");
    }

    void append_summary(std::string& page, const RunTally& tally) const {
        // read_shard cuts the summary out between the header tags, and merged_page turns a title
        // that stands first in it into a smaller heading. A change to these tags has to be made
        // there too.
        page += "<header><h1>";
        html::append_text(page, suite_name());
        page += "</h1><p class=\"summary\">" + std::to_string(tally.total) + (tally.total == 1 ? " test: " : " tests: ");
        if (tally.failed > 0) {
            page += "<span class=\"failed-count\">" + std::to_string(tally.failed) + " failed</span>, ";
        } else {
            page += "0 failed, ";
        }
        page += std::to_string(tally.passed) + " passed, " + std::to_string(tally.ignored) + " ignored";
        if (tally.measured > 0) {
            page += ", " + std::to_string(tally.measured) + " measured";
        }
        if (tally.filtered_out > 0) {
            page += "; " + std::to_string(tally.filtered_out) + " filtered out";
        }
        page += "; " + duration_text(tally.elapsed);
        // An unset number of threads is shown as one test at a time.
        const std::size_t threads = run_.options.test_threads.value_or(1);
        page += "; " + std::to_string(threads) + (threads == 1 ? " test at a time" : " tests at a time");
        if (run_.protocol.shard) {
            // The index counts from zero: index 0 of a total of 4 reads "shard 1 of 4".
            page += "; <span class=\"shard\">shard " + std::to_string(run_.protocol.shard->index + 1) + " of " +
                    std::to_string(run_.protocol.shard->total) + "</span>";
        }
        page += "</p>";
        append_run_properties(page);
        page += "</header>\n";
    }

    void append_run_properties(std::string& page) const {
        if (run_.reports.run_properties.empty()) {
            return;
        }
        page += "<dl class=\"run\">";
        for (const RunProperty& property : run_.reports.run_properties) {
            page += "<dt>";
            html::append_text(page, property.name);
            page += "</dt><dd>";
            if (property.link.empty()) {
                html::append_text(page, property.value);
            } else {
                page += "<a href=\"";
                html::append_text(page, property.link, html::Marks::Plain);
                page += "\">";
                html::append_text(page, property.value);
                page += "</a>";
            }
            page += "</dd>";
        }
        page += "</dl>";
    }

    // Goes over the tests twice: first to find the time they span and the highest lane, then to
    // draw each lane's bars against that span.
    void append_timeline(std::string& page) const {
        std::optional<Clock::time_point> first;
        Clock::time_point last = Clock::time_point::min();
        std::size_t lanes = 0;
        for (const ShownTest& test : tests_) {
            if (test.ran) {
                first = first ? std::min(*first, test.started) : test.started;
                last = std::max(last, test.started + test.duration);
                lanes = std::max(lanes, test.lane + 1);
            }
        }
        // When no test ran there is no span to draw, and the page goes without the heading too.
        if (!first) {
            return;
        }
        // The earlier of the two, so no bar starts left of the axis; without a begin_run, the
        // first test's start serves.
        const Clock::time_point origin = std::min(*first, begun_.value_or(*first));
        // At least one tick, because percent divides by it.
        const Clock::duration whole = std::max(last - origin, Clock::duration{1});
        page += "<h2>Timeline</h2>\n<div class=\"timeline\"><div class=\"axis\">";
        for (int quarter = 0; quarter <= 4; ++quarter) {
            // The last label is tied to the right edge; placed at 100% from the left, it would
            // begin where the axis ends. Multiplying before dividing loses less to rounding: three
            // quarters of 10 ticks are 30 / 4 = 7, not 2 * 3 = 6.
            page += quarter < 4 ? "<span style=\"left:" + percent(whole * quarter / 4, whole) + "\">"
                                : std::string("<span style=\"right:0\">");
            page += (quarter == 0 ? std::string("0") : duration_text(whole * quarter / 4)) + "</span>";
        }
        page += "</div>\n";
        // A lane that no test used still gets its row if a higher one was used, so the numbers
        // shown have no gaps.
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            page += "<div class=\"lane\"><span class=\"lane-name\">thread " + std::to_string(lane + 1) + "</span>";
            for (std::size_t index = 0; index < tests_.size(); ++index) {
                const ShownTest& test = tests_[index];
                if (test.ran && test.lane == lane) {
                    append_bar(page, test, index, origin, whole);
                }
            }
            page += "</div>\n";
        }
        page += "</div>\n";
    }

    static void append_bar(std::string& page, const ShownTest& test, std::size_t index, Clock::time_point origin,
                           Clock::duration whole) {
        // A test too short to measure counts as one tick, because its programs are placed as
        // shares of this length.
        const Clock::duration length = std::max<Clock::duration>(test.duration, Clock::duration{1});
        page += "<a class=\"bar";
        page += test.failed ? " failed" : "";
        // In a run of 10 s, a test that starts at 4 s and takes 5 s gets left:40.000% and
        // width:50.000%. Its program's span from 1 s to 3 s is a share of the bar, not of the run:
        // left:20.000% and width:40.000%.
        page += "\" href=\"#t" + std::to_string(index + 1) + "\" style=\"left:" + percent(test.started - origin, whole) +
                ";width:" + percent(length, whole) + "\" title=\"";
        html::append_text(page, test.record->name, html::Marks::Plain);
        // The outcome is added without escaping, which holds only while outcome_text returns
        // nothing but its own fixed words.
        page += ": " + test.outcome + ", " + duration_text(test.duration) + "\">";
        for (const Span& run : test.runs) {
            page += run.background ? "<span class=\"run background\" style=\"left:" : "<span class=\"run\" style=\"left:";
            page += percent(run.from, length) + ";width:" +
                    percent(run.length, length) + "\"></span>";
        }
        page += "</a>";
    }

    static void append_test(std::string& page, const ShownTest& test, std::size_t index) {
        page += "<details class=\"test ";
        // read_shard knows a failed test by this word directly after "test ". A measured test that
        // ran is classed as passed, and one that neither failed nor ran as ignored.
        page += test.failed ? "failed" : test.ran ? "passed" : "ignored";
        // The number matches the link append_bar wrote for the same index; merged_page replaces it
        // when pages are joined.
        page += "\" id=\"t" + std::to_string(index + 1) + "\"";
        page += test.failed ? " open" : "";
        page += "><summary><span class=\"outcome\">";
        page += test.outcome;
        page += "</span> <span class=\"name\">";
        html::append_text(page, test.record->name);
        page += "</span>";
        if (test.ran) {
            page += "<span class=\"time\">" + duration_text(test.duration) + "</span>";
        }
        page += "</summary><div class=\"body\">";
        // The part is finished markup, escaped when part_of made it; escaping it again would show
        // its tags as text.
        page += test.part;
        page += "</div></details>\n";
    }

    // The test's details; each text is cut where `room` ends (counting what is
    // written, escapes included), and once it is taken, the programs still to
    // come are left out.
    std::string part_of(const FinishedTest& result, std::size_t room) const {
        std::string part;
        // Markup alone can carry the part past its room; the answer is then 0 instead of an
        // unsigned difference that wraps to a huge number.
        const auto left = [&part, room] { return part.size() < room ? room - part.size() : 0; };
        if (result.outcome.counts_as_failed()) {
            append_test_files(part, result);
        }
        // Depends on the failure and not on the outcome, so a test that failed as expected shows
        // it as well. The outcome's message is used only when there is no failure.
        if (result.failure) {
            const std::string file = repository_path(run_.reports, result.failure->where.file);
            part += "<p class=\"where\">at <code>";
            html::append_text(part, file + ":" + std::to_string(result.failure->where.line) + ":" +
                                        std::to_string(result.failure->where.column));
            part += "</code></p>";
            html::append_preformatted(part, failure_text(result), "failure", left());
        } else if (!result.outcome.message.empty()) {
            html::append_preformatted(part, result.outcome.message, "failure", left());
        }
        if (result.outcome.kind == TestOutcome::Kind::Ignored && result.record->ignore_reason != nullptr) {
            part += "<p class=\"note\">";
            html::append_text(part, result.record->ignore_reason);
            part += "</p>";
        }
        if (!result.output.empty()) {
            part += "<h3>Output</h3>";
            html::append_preformatted(part, result.output, "output", left());
        }
        if (!result.steps.empty()) {
            part += "<h3>Programs run</h3><ol class=\"steps\">\n";
            for (std::size_t index = 0; index < result.steps.size(); ++index) {
                // Checked before each program, so one that has begun is still written, its text
                // cut. If the first two of five fill the room, the note names programs 3 to 5. The
                // list is closed here because this return skips the closing below.
                if (part.size() >= room) {
                    part += "</ol><p class=\"note\">[left out: programs " + std::to_string(index + 1) + " to " +
                            std::to_string(result.steps.size()) + "; the page holds no more of its tests' details]</p>";
                    return part;
                }
                html::append_process_step(part, result.steps[index], std::to_string(index + 1), result.started, {},
                                          left());
            }
            part += "</ol>";
        } else if (result.outcome.kind != TestOutcome::Kind::Ignored) {
            part += "<p class=\"note\">no programs recorded</p>";
        }
        return part;
    }

    // Links the files that the settings' test_files function gives for this test's name; nothing
    // is written when there is no such function or it gives no files.
    void append_test_files(std::string& part, const FinishedTest& result) const {
        if (run_.reports.test_files == nullptr) {
            return;
        }
        const auto files = run_.reports.test_files(result.record->name);
        if (files.empty()) {
            return;
        }
        part += "<p class=\"files\">";
        for (std::size_t index = 0; index < files.size(); ++index) {
            part += index == 0 ? "" : " \xC2\xB7 ";
            part += "<a href=\"";
            // The link is relative to the page, while the title shows the path as it was given.
            html::append_text(part, link_from(page_folder_, files[index].value), html::Marks::Plain);
            part += "\" title=\"";
            html::append_text(part, files[index].value, html::Marks::Plain);
            part += "\">";
            html::append_text(part, files[index].name);
            part += "</a>";
        }
        part += "</p>";
    }

    // Both references are kept for the object's whole life, so the output and the run's settings
    // must outlive it.
    ReportOutput& out_;
    const RunConfig& run_;
    std::filesystem::path page_folder_;  // empty where the page's path is unknown
    std::optional<Clock::time_point> begun_;
    std::vector<ShownTest> tests_;
    // Bytes of the parts made so far, one count for failed tests and one for the others.
    std::size_t failed_used_ = 0;
    std::size_t other_used_ = 0;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_html_page(const SideReportContext& context) {
    return std::make_unique<HtmlPage>(context);
}

}  // namespace runner
