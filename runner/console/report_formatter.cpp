/*
 * Picks the row of the format table that matches the options and calls its listing or run factory,
 * falling back to the first row.
 */
#include "runner/console/report_formatter.hpp"

#include "runner/console/report_formats.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_formatter(const FormatterContext& context, bool for_listing) {
    const ReportFormatEntry* format = find_report_format(context.options.format);
    if (format == nullptr) format = &report_formats().front();
    return (for_listing ? format->make_for_listing : format->make_for_run)(context);
}

}  // namespace runner
