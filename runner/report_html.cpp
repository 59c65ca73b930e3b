// the run's page: not written yet.
#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_html_page(const FormatterContext&) { return std::make_unique<QuietFormatter>(); }

}  // namespace runner
