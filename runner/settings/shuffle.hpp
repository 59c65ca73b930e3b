#pragma once
/// The reproducible random run order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/registered_test.hpp"
#include "runner/settings/options.hpp"

namespace runner {

/// SipHash-1-3 with both key halves zero.
std::uint64_t siphash13(std::string_view bytes) noexcept;

/// The seed of a run: the given seed, else with shuffle on the clock reading
/// `now_ns` (nanoseconds since 1970, modulo 2^64), else none.
std::optional<std::uint64_t> shuffle_seed(const RunOptions& options, std::uint64_t now_ns) noexcept;

/// Permutes `tests` in the order fixed by `seed` and their names.
void shuffle_tests(std::vector<TestRecord>& tests, std::uint64_t seed);

/// Nanoseconds since 1970-01-01 UTC by the system clock, modulo 2^64.
std::uint64_t system_clock_ns() noexcept;

}  // namespace runner
