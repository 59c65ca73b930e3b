#pragma once
/// --list: the selected tests, never run.

#include <vector>

#include "runner/console/report_formatter.hpp"
#include "runner/registered_test.hpp"
#include "runner/run_options.hpp"

namespace runner {

/// Writes the listing of `selected` (registry order) through `formatter`, and
/// the result log when the options name one. Throws platform::IoError.
void list_tests(const RunOptions& options, const std::vector<TestRecord>& selected,
                ReportFormatter& formatter);

}  // namespace runner
