// GitHub Actions workflow commands: not written yet.
#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_github_annotations(const FormatterContext&) { return std::make_unique<QuietFormatter>(); }

}  // namespace runner
