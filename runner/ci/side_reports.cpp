/*
 * Opens the outputs of the reports that run beside the console's and passes them the run's events.
 * One table drives both steps: mark_run_started collects the files its rows ask for and has them
 * made, then with_side_reports walks the same rows and gives each its file or standard error. The
 * two are tied only by order, so both must see the same settings, and mark_run_started must come
 * first. The resulting formatter owns the console's report and the side reports, and only the
 * console's result decides the run.
 */
#include "runner/ci/side_reports.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/system.hpp"
#include "runner/ci/side_report.hpp"
#include "runner/settings/build_system_protocol.hpp"

namespace runner {

namespace {

class FileOutput final : public ReportOutput {
public:
    explicit FileOutput(std::unique_ptr<platform::OutputFile> file) : file_(std::move(file)) {}
    void write(std::string_view bytes) override { file_->write(bytes); }
    // The colour is dropped, so the file gets the bare word.
    void write_coloured(std::string_view word, Colour) override { file_->write(word); }

private:
    std::unique_ptr<platform::OutputFile> file_;
};

// So that the report on standard output stays as it is.
class StderrOutput final : public ReportOutput {
public:
    void write(std::string_view bytes) override { platform::write_stderr(bytes); }
    void write_coloured(std::string_view word, Colour) override { platform::write_stderr(word); }
};

// The formatter keeps a reference to *out. Members are destroyed in reverse order, so `out` must
// stay declared first to outlive it.
struct SideReport {
    std::unique_ptr<ReportOutput> out;
    std::unique_ptr<ReportFormatter> formatter;
};

// Hands every event to the console's report and to each report beside it.
class WithSideReports final : public ReportFormatter {
public:
    WithSideReports(std::unique_ptr<ReportFormatter> console, std::vector<SideReport> side)
        : console_(std::move(console)), side_(std::move(side)) {}

    // Listing goes to the console alone; side reports hear only of runs.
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
            // The side report's own verdict is ignored here.
            report.formatter->end_run(tally);
        }
        return console_->end_run(tally);
    }

private:
    std::unique_ptr<ReportFormatter> console_;
    std::vector<SideReport> side_;
};

// Where a side report writes, as the run's settings ask: not at all,
// standard error, or a file.
struct Destination {
    // Three states: not wanted (the default), wanted without a file, and wanted with one. `file`
    // alone cannot tell the first two apart.
    bool wanted = false;
    std::optional<ReportFile> file;  ///< none: standard error
};

// Only a missing path turns the report off. `variable` names the setting the path came from and
// travels with it.
Destination file_if(std::string_view variable, const std::optional<std::string>& path, bool emptied = true) {
    if (!path) {
        return {};
    }
    return {true, ReportFile{variable, *path, emptied}};
}

// `destination` is called twice for a run, once to open files and once to hand them out, so it
// must give the same answer for the same settings.
struct SideReportEntry {
    Destination (*destination)(const RunConfig& config);
    SideReportFactory make;
};

// Every side report, in the order its file is opened and it gets each event.
constexpr SideReportEntry side_reports[] = {
    {[](const RunConfig& config) { return file_if("XML_OUTPUT_FILE", config.protocol.xml_output_file); },
     make_xml_output_report},
    // Workflow commands go where the Actions runner reads them besides
    // standard output.
    {[](const RunConfig& config) { return Destination{config.reports.github_annotations, std::nullopt}; },
     make_github_annotations},
    {[](const RunConfig& config) { return file_if(config.reports.html_page_variable, config.reports.html_page); },
     make_html_page},
    // A job's summary gathers the summaries of its steps: added to, never emptied.
    {[](const RunConfig& config) { return file_if("GITHUB_STEP_SUMMARY", config.reports.step_summary, false); },
     make_step_summary},
};

}  // namespace

std::variant<StartedRun, FatalSetting> mark_run_started(const RunConfig& config) {
    std::vector<ReportFile> files;
    for (const SideReportEntry& report : side_reports) {
        // A report to standard error is wanted but has no file, so it adds nothing to the list.
        if (Destination destination = report.destination(config); destination.file) {
            files.push_back(std::move(*destination.file));
        }
    }
    // Called even when `files` is empty, because the build system's protocol has files of its own
    // to make.
    auto made = make_run_files(config.protocol, files);
    if (auto* fatal = std::get_if<FatalSetting>(&made)) {
        return std::move(*fatal);
    }
    return StartedRun{std::move(std::get<0>(made))};
}

std::unique_ptr<ReportFormatter> with_side_reports(std::unique_ptr<ReportFormatter> console, const RunConfig& config,
                                                   StartedRun& files) {
    std::vector<SideReport> side;
    // Moves on only at rows that have a file. With XML, annotations and the step summary wanted,
    // XML takes the first file, the annotations take none and the summary takes the second.
    auto file = files.report_files.begin();
    for (const SideReportEntry& report : side_reports) {
        const Destination destination = report.destination(config);
        if (!destination.wanted) {
            continue;
        }
        std::unique_ptr<ReportOutput> out;
        if (!destination.file) {
            out = std::make_unique<StderrOutput>();
        } else if (file != files.report_files.end()) {
            // Moving the file out leaves a null pointer in `files`, so one StartedRun serves one
            // call.
            out = std::make_unique<FileOutput>(std::move(*file++));
        } else {
            continue;  // not opened by mark_run_started
        }
        // The formatter refers to the object, not to the pointer `out`, so moving the pointer into
        // `side` next leaves that reference valid.
        auto formatter = report.make({config, *out});
        side.push_back({std::move(out), std::move(formatter)});
    }
    // With nothing beside it, the console's report is returned unwrapped.
    if (side.empty()) {
        return console;
    }
    return std::make_unique<WithSideReports>(std::move(console), std::move(side));
}

}  // namespace runner
