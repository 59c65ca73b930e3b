#include "runner/console/report_formats.hpp"

namespace runner {

namespace {

constexpr ReportFormatEntry formats[] = {
    {"pretty", false, "Print verbose output", make_pretty_formatter, make_pretty_formatter},
    {"terse", false, "Display one character per test", make_terse_formatter, make_terse_formatter},
    {"json", true, "Output a json document", make_json_formatter, make_json_formatter},
    // A JUnit document describes a run; a listing in that format is the pretty one.
    {"junit", true, "Output a JUnit document", make_junit_formatter, make_pretty_formatter},
};

}  // namespace

std::span<const ReportFormatEntry> report_formats() noexcept { return formats; }

const ReportFormatEntry* find_report_format(std::string_view name) noexcept {
    for (const ReportFormatEntry& format : formats) {
        if (format.name == name) return &format;
    }
    return nullptr;
}

}  // namespace runner
