// Placeholder until the json report is written.
#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_json_formatter(const FormatterContext& context) {
    return make_pretty_formatter(context);
}

}  // namespace runner
