/*
 * Builds the text blocks of a console report, from the run header through the titled sections to
 * the summary line. The write functions send their text straight to the given output, while the
 * notice and listing functions return a string for the caller to write. No state is held here, so
 * the order of the blocks is up to the caller.
 */
#include "runner/console/console_pieces.hpp"

#include <algorithm>

#include "platform/utf8.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {
// Only exactly 1 takes the singular: "0 tests", "1 test", "2 tests".
std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
    std::string text = std::to_string(count);
    text += ' ';
    text += count == 1 ? singular : plural;
    return text;
}
}  // namespace

void write_run_header(ReportOutput& out, std::size_t selected, std::optional<std::uint64_t> seed) {
    std::string header = "\nrunning " + counted(selected, "test", "tests");
    if (seed) {
        header += " (shuffle seed: " + std::to_string(*seed) + ")";
    }
    header += '\n';
    out.write(header);
}

void write_section(ReportOutput& out, std::string_view title, const std::vector<TalliedTest>& entries) {
    std::string heading = "\n";
    heading += title;
    heading += ":\n";

    // Each output goes out as it is held, in pieces of its own: together the
    // outputs can be large, and joining them would hold them all twice.
    const bool any_output =
        std::any_of(entries.begin(), entries.end(), [](const TalliedTest& entry) { return !entry.output.empty(); });
    // With output present the heading comes twice, once above the blocks and once above the names.
    // The blocks keep the order of the entries; only the names are sorted.
    if (any_output) {
        out.write(heading + "\n");
        for (const auto& entry : entries) {
            if (entry.output.empty()) {
                continue;
            }
            out.write("---- " + std::string(entry.record->name) + " stdout ----\n");
            // Valid output is written without making a converted copy, which matters when it is
            // large.
            if (platform::is_valid_utf8(entry.output)) {
                out.write(entry.output);
            } else {
                out.write(platform::lossy_utf8(entry.output));
            }
            out.write("\n");
        }
    }

    // Without output no heading has been written yet, so both are put here, one directly after the
    // other.
    std::string text = any_output ? heading : heading + heading;
    // Views into the records' names, so sorting moves no text and leaves the entries untouched.
    // The records must outlive this call.
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) {
        names.emplace_back(entry.record->name);
    }
    std::sort(names.begin(), names.end());
    for (const auto name : names) {
        text += "    ";
        text += name;
        text += '\n';
    }
    out.write(text);
}

void write_summary(ReportOutput& out, const RunTally& tally) {
    out.write("\ntest result: ");
    // Only failures decide the verdict, so a run that selected no tests is still "ok". The verdict
    // is a write of its own because it alone is coloured.
    if (tally.failed == 0) {
        out.write_coloured("ok", Colour::Green);
    } else {
        out.write_coloured("FAILED", Colour::Red);
    }
    std::string rest = ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
                       " failed; " + std::to_string(tally.ignored) + " ignored; " + std::to_string(tally.measured) +
                       " measured; " + std::to_string(tally.filtered_out) + " filtered out; finished in " +
                       seconds_fixed(tally.elapsed, 2) + "s\n\n";
    out.write(rest);
}

std::string slow_test_notice(std::string_view name) {
    std::string notice = "test ";
    notice += name;
    notice += " has been running for over 60 seconds\n";
    return notice;
}

std::string listing_line(std::string_view name, std::string_view kind_word) {
    std::string line(name);
    line += ": ";
    line += kind_word;
    line += '\n';
    return line;
}

// For 21 and 1 this gives "21 tests, 1 benchmark" and a line end.
std::string listing_foot(std::size_t tests, std::size_t benchmarks) {
    return counted(tests, "test", "tests") + ", " + counted(benchmarks, "benchmark", "benchmarks") + "\n";
}

}  // namespace runner
