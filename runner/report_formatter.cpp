#include "report_formatter.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_formatter(const FormatterContext& context, bool for_listing) {
    switch (context.options.format) {
    case ReportFormat::Terse:
        return make_terse_formatter(context);
    case ReportFormat::Pretty:
    case ReportFormat::Junit:
        return make_pretty_formatter(context);
    case ReportFormat::Json:
        // The machine-readable formats are not built yet; until they are, they
        // report like pretty.
        (void)for_listing;
        return make_pretty_formatter(context);
    }
    return make_pretty_formatter(context);
}

}  // namespace runner
