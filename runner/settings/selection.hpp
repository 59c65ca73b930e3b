#pragma once
/// Which registered tests a run or a listing takes, and in what order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/registered_test.hpp"
#include "runner/settings/options.hpp"

namespace runner {

/// Whether `filter` selects the test called `name`: substring, or equality with
/// exact matching; byte for byte.
bool name_matches(std::string_view name, std::string_view filter, bool exact) noexcept;

/// The selected tests in registry order. In the ignored modes include and only
/// the copies carry their ignored flag cleared.
std::vector<TestRecord> select_tests(const std::vector<TestRecord>& registered, const RunOptions& options);

}  // namespace runner
