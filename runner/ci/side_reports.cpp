#include "runner/ci/side_reports.hpp"

#include <utility>
#include <vector>

#include "platform/system.hpp"

namespace runner {

namespace {

class FileOutput final : public ReportOutput {
public:
    explicit FileOutput(std::unique_ptr<platform::OutputFile> file) : file_(std::move(file)) {}
    void write(std::string_view bytes) override { file_->write(bytes); }
    void write_coloured(std::string_view word, Colour) override { file_->write(word); }

private:
    std::unique_ptr<platform::OutputFile> file_;
};

// Workflow commands go where the Actions runner reads them besides standard
// output, so that the report on standard output stays as it is.
class StderrOutput final : public ReportOutput {
public:
    void write(std::string_view bytes) override { platform::write_stderr(bytes); }
    void write_coloured(std::string_view word, Colour) override { platform::write_stderr(word); }
};

struct SideReport {
    std::unique_ptr<ReportOutput> out;
    std::unique_ptr<ReportFormatter> formatter;
};

// Hands every event to the console's report and to each report beside it.
class WithSideReports final : public ReportFormatter {
public:
    WithSideReports(std::unique_ptr<ReportFormatter> console, std::vector<SideReport> side)
        : console_(std::move(console)), side_(std::move(side)) {}

    void begin_listing() override { console_->begin_listing(); }
    void list_test(const TestRecord& record, std::string_view kind_word) override {
        console_->list_test(record, kind_word);
    }
    void end_listing(const ListingCounts& counts) override { console_->end_listing(counts); }

    void begin_run(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) override {
        for (auto& report : side_) {
            report.formatter->begin_run(selected, shuffle_seed);
        }
        console_->begin_run(selected, shuffle_seed);
    }
    void announce_test(const TestRecord& record) override {
        for (auto& report : side_) {
            report.formatter->announce_test(record);
        }
        console_->announce_test(record);
    }
    void note_slow_test(const TestRecord& record) override {
        for (auto& report : side_) {
            report.formatter->note_slow_test(record);
        }
        console_->note_slow_test(record);
    }
    void report_result(const FinishedTest& result, const RunTally& tally) override {
        for (auto& report : side_) {
            report.formatter->report_result(result, tally);
        }
        console_->report_result(result, tally);
    }
    bool end_run(const RunTally& tally) override {
        for (auto& report : side_) {
            report.formatter->end_run(tally);
        }
        return console_->end_run(tally);
    }

private:
    std::unique_ptr<ReportFormatter> console_;
    std::vector<SideReport> side_;
};

using Make = std::unique_ptr<ReportFormatter> (*)(const FormatterContext&);

void add(std::vector<SideReport>& side, std::unique_ptr<ReportOutput> out, const RunConfig& config, Make make) {
    FormatterContext context{config.options, *out, false, true, &config};
    auto formatter = make(context);
    side.push_back({std::move(out), std::move(formatter)});
}

}  // namespace

std::unique_ptr<ReportFormatter> with_side_reports(std::unique_ptr<ReportFormatter> console, const RunConfig& config,
                                                   StartedRun& files) {
    std::vector<SideReport> side;
    if (files.xml_output) {
        add(side, std::make_unique<FileOutput>(std::move(files.xml_output)), config, make_junit_formatter);
    }
    if (config.reports.github_annotations) {
        add(side, std::make_unique<StderrOutput>(), config, make_github_annotations);
    }
    if (files.step_summary) {
        add(side, std::make_unique<FileOutput>(std::move(files.step_summary)), config, make_step_summary);
    }
    if (files.html_page) {
        add(side, std::make_unique<FileOutput>(std::move(files.html_page)), config, make_html_page);
    }
    if (side.empty()) {
        return console;
    }
    return std::make_unique<WithSideReports>(std::move(console), std::move(side));
}

}  // namespace runner
