#pragma once
/// --list: the selected tests, never run.

#include <vector>

#include "options.hpp"
#include "report_formatter.hpp"
#include "test_record.hpp"

namespace runner {

/// Writes the listing of `selected` (registry order) through `formatter`, and
/// the result log when the options name one. Throws platform::IoError.
void list_tests(const RunOptions& options, const std::vector<TestRecord>& selected,
                ReportFormatter& formatter);

}  // namespace runner
