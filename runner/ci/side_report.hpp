#pragma once
/// What a report beside the console's is made from, and the maker of each
/// (the table of side_reports.cpp names them). Such a report gets every event
/// the console's report gets and writes to its own output.

#include <memory>

#include "runner/console/report_formatter.hpp"
#include "runner/settings/run_config.hpp"

namespace runner {

/// A side report keeps the references: both must outlive it.
struct SideReportContext {
    /// The run's settings, which name the run and its sources.
    const RunConfig& run;
    /// Its file, or standard error for the annotations.
    ReportOutput& out;
};

using SideReportFactory = std::unique_ptr<ReportFormatter> (*)(const SideReportContext& context);

/// The JUnit document a build system asks for (XML_OUTPUT_FILE), every test
/// with its measured time.
std::unique_ptr<ReportFormatter> make_xml_output_report(const SideReportContext& context);
/// GitHub Actions workflow commands for failed and slow tests.
std::unique_ptr<ReportFormatter> make_github_annotations(const SideReportContext& context);
/// The job summary in Markdown (GITHUB_STEP_SUMMARY).
std::unique_ptr<ReportFormatter> make_step_summary(const SideReportContext& context);
/// The run's page (RunNaming::html_page_variable).
std::unique_ptr<ReportFormatter> make_html_page(const SideReportContext& context);

}  // namespace runner
