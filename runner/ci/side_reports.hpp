#pragma once
/// The reports a run writes beside the console's: the JUnit document a build
/// system asks for (XML_OUTPUT_FILE) and the CI reports (ci_reports.hpp).
/// One table in side_reports.cpp names each, where it writes and its maker
/// (side_report.hpp), so that a new one is a file and a row there. Each gets
/// every event of a run that the console's report gets; the console's verdict
/// is the run's.

#include <memory>
#include <variant>
#include <vector>

#include "platform/output_file.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/settings/run_config.hpp"

namespace runner {

/// A run whose files are made: the build system's protocol's files exist and
/// the file of every side report the run's settings ask for is open, in the
/// table's order.
struct StartedRun {
    std::vector<std::unique_ptr<platform::OutputFile>> report_files;
};

/// Makes the run's files before any test runs (make_run_files in
/// build_system_protocol.hpp says how, and what a refused run leaves).
std::variant<StartedRun, FatalSetting> mark_run_started(const RunConfig& config);

/// `console` together with every report beside it that `config` asks for,
/// written to the files `files` opened for them. `config` must outlive the
/// result.
std::unique_ptr<ReportFormatter> with_side_reports(std::unique_ptr<ReportFormatter> console, const RunConfig& config,
                                                   StartedRun& files);

}  // namespace runner
