#pragma once
/// The result log: a plain file with one line per listed test or per result.
///
/// It stands apart from the ReportFormatter interface on purpose: it is no
/// report format but a companion kept beside whichever format reports the run,
/// it writes to its own file rather than through the one ReportOutput, and of
/// the formatter's events it needs two (a test listed, a test finished), in a
/// form no option changes. The listing and the run call it next to the formatter.

#include <string>
#include <string_view>

#include "platform/output_file.hpp"
#include "runner/registered_test.hpp"
#include "runner/running/outcome.hpp"

namespace runner {

class ResultLog {
public:
    /// Creates the file, truncating an existing one. Throws platform::IoError.
    explicit ResultLog(const std::string& path);
    ResultLog(const ResultLog&) = delete;
    ResultLog& operator=(const ResultLog&) = delete;

    /// "<kind word> <name>\n"
    void log_listed(const TestRecord& record, std::string_view kind_word);
    /// "<outcome word> <name>[ <time>]\n"
    void log_result(const FinishedTest& result);

private:
    void write_line(const std::string& line);
    platform::OutputFile file_;
};

}  // namespace runner
