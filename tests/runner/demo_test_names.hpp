#pragma once
// The demo program's test names in its registry order, as records the
// runner's selection and listing can take. The command-line tests list the
// demo program itself against these names, which keeps the two in step.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "runner/registered_test.hpp"

namespace demo_test {

inline constexpr std::array<const char*, 16> names{
    "a_passes",
    "b_prints_and_passes",
    "c_fails",
    "d_fails_too",
    "e_slow",
    "f_slow_then_fails",
    "g_child_thread_output",
    "h_throws_text",
    "i_expected_any",
    "j_expected_text_found",
    "k_expected_text_missing",
    "l_expected_but_passed",
    "m_expected_non_text",
    "n_fails_during_shutdown",
    "o_double_failure",
    "p_ignored_with_reason",
};

/// Plain records under the demo's names: no bodies, no marks.
inline std::vector<runner::TestRecord> plain_records() {
    std::vector<runner::TestRecord> records;
    for (const char* name : names) {
        runner::TestRecord record{};
        record.name = name;
        record.kind = runner::TestKind::Integration;
        records.push_back(record);
    }
    return records;
}

inline std::vector<std::string> names_of(const std::vector<runner::TestRecord>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) result.emplace_back(record.name);
    return result;
}

/// Names by their 1-based registry position.
inline std::vector<std::string> names_at(const std::vector<int>& positions) {
    std::vector<std::string> result;
    for (const int position : positions) result.emplace_back(names.at(static_cast<std::size_t>(position - 1)));
    return result;
}

/// Every name but those at the given 1-based positions.
inline std::vector<std::string> all_but(const std::vector<int>& left_out) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(left_out.begin(), left_out.end(), static_cast<int>(i + 1)) == left_out.end()) {
            result.emplace_back(names[i]);
        }
    }
    return result;
}

}  // namespace demo_test
