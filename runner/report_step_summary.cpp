// the Markdown summary of a GitHub Actions job: not written yet.
#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_step_summary(const FormatterContext&) { return std::make_unique<QuietFormatter>(); }

}  // namespace runner
