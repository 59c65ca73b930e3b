// The Markdown summary of a GitHub Actions job, added to the step's summary
// file at the end of the run: the counts, each failed test with the last tool
// run before its failure, and the slowest tests.
//
// Everything a test or a tool wrote is shown in fenced code blocks, and every
// other text is escaped, so that nothing a tool prints can change the page;
// control characters show as the other reports show them ("\x1B"), so that
// none reaches the page raw. Each failure is folded (<details>), so that a
// run of many failures still reads as a list.
// GitHub refuses a step summary of more than 1 MiB: the summary keeps within a
// bound, whole failures left out past it with a note that says so.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "runner/ci/markdown_text.hpp"
#include "runner/ci/page_pieces.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/running/failure_text.hpp"
#include "runner/settings/ci_reports.hpp"
#include "runner/text/control_marks.hpp"
#include "runner/text/size_text.hpp"
#include "runner/text/text_excerpt.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {

// GitHub's limit is 1 MiB for a step; the rest is left for what else the
// step writes there.
constexpr std::size_t summary_limit = 1'000'000;
constexpr std::size_t name_limit = 256;
constexpr std::size_t message_limit = 16 * 1024;
constexpr std::size_t command_limit = 4 * 1024;
constexpr std::size_t stream_limit = 8 * 1024;
constexpr std::size_t slowest_shown = 5;
// Room for the note on failures left out.
constexpr std::size_t note_reserve = 256;

// A text a test or a tool gave, bounded and fenced.
std::string fenced_excerpt(std::string_view text, std::size_t limit, std::string_view info = {}) {
    return fenced_block(with_marks(bounded_text(text, limit)), info);
}

std::string escaped_line(std::string_view text, std::size_t limit) {
    return markdown_escaped(with_marks(utf8_head(text, limit)));
}

std::string stream_part(std::string_view title, const StreamExcerpt& stream) {
    std::string part = std::string(title) + ", " + size_in_bytes(stream.size);
    if (stream.size == 0) {
        return part + ".\n\n";
    }
    return part + ":\n\n" + fenced_excerpt(stream.text, stream_limit) + "\n";
}

// The tool run a failure shows is the last the test ran before the failure
// (failing_step): what its clean-up ran afterwards is not what failed.
std::string step_part(const FinishedTest& result) {
    const ProcessStep* const failing = failing_step(result);
    if (failing == nullptr) {
        return "No tool run was recorded before the failure.\n\n";
    }
    const ProcessStep& step = *failing;
    std::string part = "The last tool run before the failure";
    if (result.steps.size() > 1) {
        part += " (" + std::to_string(result.steps.size()) + " in all)";
    }
    part += step.background ? ", run in the background:\n\n" : ":\n\n";
    part += fenced_excerpt(step.command, command_limit, "sh");
    part += "\nIt ended with " + escaped_line(ending_text(step), name_limit) + ".\n\n";
    part += stream_part("Standard output", step.output);
    part += stream_part("Standard error", step.errors);
    return part;
}

struct FailureSection {
    std::string name;
    std::string text;
};

struct TestTime {
    const TestRecord* record;
    std::chrono::nanoseconds duration;
};

bool slower(const TestTime& a, const TestTime& b) {
    if (a.duration != b.duration) {
        return a.duration > b.duration;
    }
    return std::string_view(a.record->name) < std::string_view(b.record->name);
}

class StepSummary final : public QuietFormatter {
public:
    explicit StepSummary(const SideReportContext& context) : out_(context.out), run_(context.run) {}

    void report_result(const FinishedTest& result, const RunTally&) override {
        if (result.outcome.kind != TestOutcome::Kind::Ignored) {
            note_time({result.record, result.duration});
        }
        if (!result.outcome.counts_as_failed()) {
            return;
        }
        // Past the bound no more sections are made: a run of many failures
        // keeps only what the summary can show.
        if (kept_bytes_ > summary_limit) {
            ++left_out_;
            return;
        }
        FailureSection section{result.record->name, failure_section(result)};
        kept_bytes_ += section.text.size();
        failures_.push_back(std::move(section));
    }

    bool end_run(const RunTally& tally) override {
        const std::string head = head_part(tally);
        const std::string slowest = slowest_part();
        std::size_t room = limit_left();
        room = room > head.size() + slowest.size() + note_reserve ? room - head.size() - slowest.size() - note_reserve : 0;

        std::sort(failures_.begin(), failures_.end(),
                  [](const FailureSection& a, const FailureSection& b) { return a.name < b.name; });
        std::string summary = head;
        if (!failures_.empty() || left_out_ != 0) {
            summary += "### Failed tests\n\n";
        }
        std::size_t left_out = left_out_;
        for (const auto& section : failures_) {
            if (section.text.size() <= room) {
                summary += section.text;
                room -= section.text.size();
            } else {
                ++left_out;
            }
        }
        if (left_out != 0) {
            summary += std::to_string(left_out) + (left_out == 1 ? " failed test is" : " failed tests are") +
                       " left out here, to keep this summary within GitHub's size limit; the run's own report "
                       "shows every failure.\n\n";
        }
        summary += slowest;
        out_.write(summary);
        return tally.failed == 0;
    }

private:
    std::string failure_section(const FinishedTest& result) const {
        const SourcePosition where = failure_position(result);
        // GitHub lets <details> and <summary> through; the name is HTML
        // there, and a blank line after it starts Markdown again.
        std::string section = "<details><summary><b>";
        html::append_text(section, with_marks(utf8_head(result.record->name, name_limit)), html::Marks::Plain);
        section += "</b></summary>\n\n";
        if (!where.file.empty()) {
            std::string path = repository_path(run_.reports, where.file);
            path += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
            section += "Failed at " + escaped_line(path, name_limit) + ":\n\n";
        }
        section += fenced_excerpt(failure_text(result), message_limit) + "\n";
        section += step_part(result);
        return section + "</details>\n\n";
    }

    std::string head_part(const RunTally& tally) const {
        const std::string name = run_.reports.suite_name;
        const Shard* const shard = run_.protocol.shard ? &*run_.protocol.shard : nullptr;
        std::string part = "## " + escaped_line(name, name_limit);
        if (shard != nullptr) {
            part += " \\(shard " + std::to_string(shard->index + 1) + " of " + std::to_string(shard->total) + "\\)";
        }
        part += (tally.failed == 0 ? ": ok" : ": FAILED");
        part += "\n\n| passed | failed | ignored | measured | filtered out |";
        part += shard != nullptr ? " in other shards | time |\n| ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n"
                      : " time |\n| ---: | ---: | ---: | ---: | ---: | ---: |\n";
        part += "| " + std::to_string(tally.passed) + " | " + std::to_string(tally.failed) + " | " +
                std::to_string(tally.ignored) + " | " + std::to_string(tally.measured) + " | " +
                std::to_string(tally.filtered_out - tally.in_other_shards) + " | ";
        if (shard != nullptr) {
            part += std::to_string(tally.in_other_shards) + " | ";
        }
        part += seconds_fixed(tally.elapsed, 2) + "s |\n\n";
        return part;
    }

    std::string slowest_part() const {
        if (slowest_.empty()) {
            return {};
        }
        std::string part = "### Slowest tests\n\n| test | time |\n| :--- | ---: |\n";
        for (const auto& test : slowest_) {
            part += "| " + escaped_line(test.record->name, name_limit) + " | " + seconds_fixed(test.duration, 3) +
                    "s |\n";
        }
        return part + "\n";
    }

    void note_time(TestTime time) {
        const auto place = std::lower_bound(slowest_.begin(), slowest_.end(), time, slower);
        if (static_cast<std::size_t>(place - slowest_.begin()) >= slowest_shown) {
            return;
        }
        slowest_.insert(place, time);
        if (slowest_.size() > slowest_shown) {
            slowest_.pop_back();
        }
    }

    // What the step's summary file may still take: it may hold what the
    // step wrote before this run.
    std::size_t limit_left() const {
        if (!run_.reports.step_summary) {
            return summary_limit;
        }
        std::error_code error;
        const auto existing = std::filesystem::file_size(platform::path_from_utf8(*run_.reports.step_summary), error);
        if (error) {
            return summary_limit;
        }
        return existing < summary_limit ? static_cast<std::size_t>(summary_limit - existing) : 0;
    }

    ReportOutput& out_;
    const RunConfig& run_;
    std::vector<FailureSection> failures_;
    std::size_t kept_bytes_ = 0;
    std::size_t left_out_ = 0;
    std::vector<TestTime> slowest_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_step_summary(const SideReportContext& context) {
    return std::make_unique<StepSummary>(context);
}

}  // namespace runner
