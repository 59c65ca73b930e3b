#pragma once
/// The report formats by name: the one table that maps a --format value to
/// its formatter. The option parser checks --format against it and the help
/// text lists it, so a new format is a file with its formatter and a row here.

#include <memory>
#include <span>
#include <string_view>

namespace runner {

class ReportFormatter;
struct FormatterContext;

using FormatterFactory = std::unique_ptr<ReportFormatter> (*)(const FormatterContext& context);

struct ReportFormatEntry {
    std::string_view name;         ///< the --format value
    bool unstable;                 ///< accepted only with -Z unstable-options
    std::string_view description;  ///< its line in the help text, after "name = "
    FormatterFactory make_for_run;
    FormatterFactory make_for_listing;
};

std::unique_ptr<ReportFormatter> make_pretty_formatter(const FormatterContext& context);
std::unique_ptr<ReportFormatter> make_terse_formatter(const FormatterContext& context);
std::unique_ptr<ReportFormatter> make_json_formatter(const FormatterContext& context);
std::unique_ptr<ReportFormatter> make_junit_formatter(const FormatterContext& context);

/// Every format, in the order the help text and the option errors name them.
/// The entries live as long as the program.
std::span<const ReportFormatEntry> report_formats() noexcept;

/// The format named `name`; null when there is none.
const ReportFormatEntry* find_report_format(std::string_view name) noexcept;

}  // namespace runner
