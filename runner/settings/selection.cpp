/*
 * Copies the registered tests that pass every check into a new list, leaving the registry
 * untouched. An empty filter list lets every name through, otherwise one match is enough; a
 * matching skip pattern then drops the test even if a filter chose it.
 */
#include "runner/settings/selection.hpp"

#include <algorithm>

namespace runner {

bool name_matches(std::string_view name, std::string_view filter, bool exact) noexcept {
    // An empty filter is found in every name when matching by substring, but with exact matching
    // it equals only an empty name.
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

std::vector<TestRecord> select_tests(const std::vector<TestRecord>& registered, const RunOptions& options) {
    auto matches_any = [&](std::string_view name, const std::vector<std::string>& filters) {
        return std::any_of(filters.begin(), filters.end(),
                           [&](const std::string& filter) { return name_matches(name, filter, options.exact); });
    };

    std::vector<TestRecord> selected;
    for (const TestRecord& record : registered) {
        const std::string_view name = record.name;
        if (!options.filters.empty() && !matches_any(name, options.filters)) continue;
        if (!options.skip.empty() && matches_any(name, options.skip)) continue;
        if (options.exclude_should_panic && record.expected_failure.mode != ExpectedFailure::Mode::None) continue;
        if (options.ignored_mode == IgnoredMode::Only && !record.ignored) continue;
        selected.push_back(record);
        if (options.ignored_mode != IgnoredMode::Normal) selected.back().ignored = false;
    }
    return selected;
}

}  // namespace runner
