#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_formatter(const FormatterContext& context, bool for_listing) {
    switch (context.options.format) {
    case ReportFormat::Terse:
        return make_terse_formatter(context);
    case ReportFormat::Json:
        return make_json_formatter(context);
    case ReportFormat::Junit:
        // A JUnit document describes a run; a listing in that format is the pretty one.
        return for_listing ? make_pretty_formatter(context) : make_junit_formatter(context);
    case ReportFormat::Pretty:
        break;
    }
    return make_pretty_formatter(context);
}

}  // namespace runner
