// GitHub Actions workflow commands: an error annotation for each failed test,
// at the line that failed, and a warning for a test that runs long. The Actions
// runner shows them on the pull request's diff and in the run's summary.
//
// The line that failed is in the test program's source, which a repository
// that only runs the program does not hold: GitHub then shows the annotation
// in the run's summary, not on a diff. So the message carries what a reader
// there needs besides the failure's text: the last program the test ran
// before it failed, and how that ended. Control characters show as the other
// reports show them ("\x1B").
#include <string>

#include "runner/ci/side_report.hpp"
#include "runner/ci/workflow_command.hpp"
#include "runner/console/console_pieces.hpp"
#include "runner/running/failure_text.hpp"
#include "runner/settings/ci_reports.hpp"
#include "runner/text/control_marks.hpp"
#include "runner/text/text_excerpt.hpp"

namespace runner {

namespace {

// A failure's text can hold a tool's whole output; an annotation shows a
// short text (GitHub keeps 64 KB of one), and the console's report has it all.
constexpr std::size_t annotation_text_limit = 16 * 1024;
constexpr std::size_t command_text_limit = 4 * 1024;

std::string failure_message(const FinishedTest& result) {
    std::string message = bounded_text(failure_text(result), annotation_text_limit);
    if (const ProcessStep* const step = failing_step(result)) {
        message += message.ends_with('\n') ? "\nThe last tool run before the failure"
                                            : "\n\nThe last tool run before the failure";
        message += step->background ? ", run in the background:\n" : ":\n";
        message += bounded_text(step->command, command_text_limit);
        message += "\nIt ended with " + ending_text(*step) + ".";
    }
    return with_marks(message);
}

std::string number_text(std::size_t number) { return number == 0 ? std::string() : std::to_string(number); }

class GithubAnnotations final : public QuietFormatter {
public:
    explicit GithubAnnotations(const SideReportContext& context) : out_(context.out), run_(context.run) {}

    void note_slow_test(const TestRecord& record) override {
        std::string notice = slow_test_notice(record.name);
        notice.pop_back();  // its line feed
        out_.write(annotation("warning", record.name, record.source_file, record.start_line, record.start_col,
                              with_marks(notice)));
    }

    void report_result(const FinishedTest& result, const RunTally&) override {
        if (!result.outcome.counts_as_failed()) {
            return;
        }
        const SourcePosition where = failure_position(result);
        out_.write(annotation("error", result.record->name, where.file, where.line, where.column,
                              failure_message(result)));
    }

private:
    // The properties in the order the Actions toolkit writes them.
    std::string annotation(std::string_view command, std::string_view title, std::string_view file,
                           std::size_t line, std::size_t column, std::string_view message) const {
        std::string path = !file.empty() ? repository_path(run_.reports, file) : std::string(file);
        return workflow_command(command,
                                {{"title", with_marks(title)},
                                 {"file", std::move(path)},
                                 {"line", number_text(line)},
                                 {"col", number_text(column)}},
                                message);
    }

    ReportOutput& out_;
    const RunConfig& run_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_github_annotations(const SideReportContext& context) {
    return std::make_unique<GithubAnnotations>(context);
}

}  // namespace runner
