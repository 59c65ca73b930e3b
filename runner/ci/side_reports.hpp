#pragma once
/// The reports a run writes beside the console's: the JUnit document a build
/// system asks for (XML_OUTPUT_FILE) and the CI reports (ci_reports.hpp).
/// Each gets every event the console's report gets; the console's verdict is
/// the run's.

#include <memory>

#include "runner/console/report_formatter.hpp"
#include "runner/command_line/run_config.hpp"
#include "runner/run/build_system_protocol.hpp"

namespace runner {

/// `console` together with every report beside it that `config` asks for,
/// written to the files `files` opened for them (mark_run_started). `config`
/// must outlive the result.
std::unique_ptr<ReportFormatter> with_side_reports(std::unique_ptr<ReportFormatter> console, const RunConfig& config,
                                                   StartedRun& files);

}  // namespace runner
