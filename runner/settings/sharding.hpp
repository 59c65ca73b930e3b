#pragma once
/// Splitting one run across several processes, as build systems shard tests:
/// TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, or GTEST_TOTAL_SHARDS and
/// GTEST_SHARD_INDEX where the first pair is absent. Test i of the selected
/// list (registry order, which is sorted by name) belongs to shard i % total,
/// so shards are disjoint, together hold every selected test, and keep their
/// tests from run to run.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "runner/environment.hpp"
#include "runner/registered_test.hpp"
#include "runner/settings/options.hpp"

namespace runner {

struct Shard {
    std::size_t index = 0;  ///< below total
    std::size_t total = 1;  ///< at least 1
};

/// The shard this process runs; std::nullopt when neither pair of variables is
/// set. A value that is no usable number, an index not below the total, or
/// one variable of a pair without the other is a fatal setting.
std::variant<std::optional<Shard>, FatalSetting> read_shard(const EnvironmentReader& env);

/// The tests of `selected` that belong to `shard`, in their order.
std::vector<TestRecord> tests_of_shard(std::vector<TestRecord> selected, const Shard& shard);

}  // namespace runner
