/*
 * Picks the tests that one process of a sharded run executes. `read_shard` takes the first pair of
 * variables with either member set and has `read_pair` check it; the resulting `Shard` then drives
 * the stride in `tests_of_shard`. The processes never talk to each other, so the split is complete
 * only if each gets the same list in the same order.
 */
#include "runner/settings/sharding.hpp"

#include <limits>
#include <string>
#include <utility>

#include "runner/text/unsigned_number.hpp"

namespace runner {

namespace {

struct ShardVariables {
    const char* total;
    const char* index;
};

constexpr ShardVariables build_system{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"};
constexpr ShardVariables test_framework{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};

// Needs at least one of the two variables set, which `either_set` establishes: the first message
// dereferences the index text without a test of its own.
std::variant<std::optional<Shard>, FatalSetting> read_pair(const EnvironmentReader& env,
                                                           const ShardVariables& names) {
    const auto total_text = env(names.total).text;
    const auto index_text = env(names.index).text;
    if (!total_text) {
        return FatalSetting{std::string(names.index) + " is `" + *index_text + "`, but " + names.total +
                            " is not set."};
    }
    if (!index_text) {
        return FatalSetting{std::string(names.total) + " is `" + *total_text + "`, but " + names.index +
                            " is not set."};
    }
    const auto total = unsigned_number(*total_text);
    // The size_t bound keeps the cast in the returned `Shard` from cutting the value on platforms
    // where size_t is narrower than 64 bits.
    if (!total || *total == 0 || *total > std::numeric_limits<std::size_t>::max()) {
        return FatalSetting{std::string(names.total) + " is `" + *total_text + "`, should be a positive integer."};
    }
    const auto index = unsigned_number(*index_text);
    if (!index || *index >= *total) {
        return FatalSetting{std::string(names.index) + " is `" + *index_text + "`, should be a whole number below " +
                            names.total + " (" + std::to_string(*total) + ")."};
    }
    return Shard{static_cast<std::size_t>(*index), static_cast<std::size_t>(*total)};
}

bool either_set(const EnvironmentReader& env, const ShardVariables& names) {
    return env(names.total).text.has_value() || env(names.index).text.has_value();
}

}  // namespace

std::variant<std::optional<Shard>, FatalSetting> read_shard(const EnvironmentReader& env) {
    // Order is precedence. A half-set first pair ends in a fatal setting and does not fall through
    // to the second.
    for (const ShardVariables& names : {build_system, test_framework}) {
        if (either_set(env, names)) {
            return read_pair(env, names);
        }
    }
    return std::optional<Shard>{};
}

// With 8 tests, index 1 and total 3, positions 1, 4 and 7 are taken. An index at or past the end
// of the list gives an empty result.
std::vector<TestRecord> tests_of_shard(std::vector<TestRecord> selected, const Shard& shard) {
    std::vector<TestRecord> own;
    for (std::size_t position = shard.index; position < selected.size(); position += shard.total) {
        own.push_back(std::move(selected[position]));
    }
    return own;
}

}  // namespace runner
