// GitHub Actions workflow commands: an error annotation for each failed test,
// at the line that failed, and a warning for a test that runs long. The Actions
// runner shows them on the pull request's diff and in the run's summary.
#include <string>

#include "ci_reports.hpp"
#include "console_pieces.hpp"
#include "failure_text.hpp"
#include "report_formatter.hpp"
#include "run_config.hpp"
#include "text_excerpt.hpp"
#include "workflow_command.hpp"

namespace runner {

namespace {

// A failure's text can hold a tool's whole output; an annotation shows a
// short text (GitHub keeps 64 KB of one), and the console's report has it all.
constexpr std::size_t annotation_text_limit = 16 * 1024;

std::string number_text(std::size_t number) { return number == 0 ? std::string() : std::to_string(number); }

class GithubAnnotations final : public QuietFormatter {
public:
    explicit GithubAnnotations(const FormatterContext& context) : out_(context.out), run_(context.run) {}

    void note_slow_test(const TestRecord& record) override {
        std::string notice = slow_test_notice(record.name);
        notice.pop_back();  // its line feed
        out_.write(annotation("warning", record.name, record.source_file, record.start_line, record.start_col,
                              notice));
    }

    void report_result(const FinishedTest& result, const RunTally&) override {
        if (!result.outcome.counts_as_failed()) {
            return;
        }
        const SourcePosition where = failure_position(result);
        out_.write(annotation("error", result.record->name, where.file, where.line, where.column,
                              bounded_text(failure_text(result), annotation_text_limit)));
    }

private:
    // The properties in the order the Actions toolkit writes them.
    std::string annotation(std::string_view command, std::string_view title, std::string_view file,
                           std::size_t line, std::size_t column, std::string_view message) const {
        std::string path = run_ != nullptr && !file.empty() ? repository_path(run_->reports, file) : std::string(file);
        return workflow_command(command,
                                {{"title", std::string(title)},
                                 {"file", std::move(path)},
                                 {"line", number_text(line)},
                                 {"col", number_text(column)}},
                                message);
    }

    ReportOutput& out_;
    const RunConfig* run_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_github_annotations(const FormatterContext& context) {
    return std::make_unique<GithubAnnotations>(context);
}

}  // namespace runner
