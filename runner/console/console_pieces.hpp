#pragma once
/// Pieces that the pretty and terse reports share: the run header, the
/// output sections and the summary line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/output/output.hpp"
#include "runner/running/outcome.hpp"

namespace runner {

/// "\nrunning 21 tests\n", with " (shuffle seed: S)" before the line end when shuffled.
void write_run_header(ReportOutput& out, std::size_t selected, std::optional<std::uint64_t> seed);

/// A titled section: the output blocks of the entries that printed something,
/// then the names in byte order.
void write_section(ReportOutput& out, std::string_view title, const std::vector<TalliedTest>& entries);

/// "\ntest result: ok. 21 passed; ...; finished in 0.52s\n\n"
void write_summary(ReportOutput& out, const RunTally& tally);

/// "test <name> has been running for over 60 seconds\n"
std::string slow_test_notice(std::string_view name);

/// "{name}: {kind}\n"
std::string listing_line(std::string_view name, std::string_view kind_word);

/// "{tests}, {benchmarks}\n" with singular and plural words.
std::string listing_foot(std::size_t tests, std::size_t benchmarks);

}  // namespace runner
