/*
 * Supplies a fixed list of test names in two forms: as integration-test records to feed in, and as
 * plain strings to state what should come out. Both forms draw on one array, so a test can pass
 * the records through the runner, turn the result into strings and compare it with names picked by
 * position. Reordering that array changes what each position means.
 */
#pragma once
// The 21 test names of the suite, in registry order, as records the runner's
// selection and listing can take.

#include <array>
#include <string>
#include <vector>

#include "runner/test_record.hpp"

namespace cli_test {

// The size is written out, so a surplus name fails to compile, while a missing one leaves a null
// pointer at the end, from which no std::string may be built.
inline constexpr std::array<const char*, 21> suite_names{
    "native_cleanup_session_empty",
    "native_deliver",
    "native_deliver_no_target",
    "native_deliver_with_both_args_backward_compat",
    "native_deliver_without_from_arg_resolution_error",
    "native_list_empty",
    "native_live_commune_with_explicit_id",
    "native_live_commune_without_self_id_resolution_error",
    "native_live_psyche_download_without_self_id_resolution_error",
    "native_live_signoff_with_true_as_first_arg",
    "native_poll_and_deliver",
    "native_reboot_without_id_resolution_error",
    "native_reply",
    "native_reply_without_my_id_resolution_error",
    "native_send_without_from_resolution_error",
    "native_session_resume_empty",
    "native_session_resume_skip_worker",
    "native_setup",
    "native_spool_fallback",
    "native_stop_all",
    "native_stop_nonexistent",
};

inline std::vector<runner::TestRecord> suite_records() {
    std::vector<runner::TestRecord> records;
    for (const char* name : suite_names) {
        runner::TestRecord record{};
        record.name = name;
        record.kind = runner::TestKind::Integration;
        records.push_back(record);
    }
    return records;
}

inline std::vector<std::string> names_of(const std::vector<runner::TestRecord>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) names.emplace_back(record.name);
    return names;
}

/// Names by their 1-based registry position.
inline std::vector<std::string> names_at(const std::vector<int>& positions) {
    std::vector<std::string> names;
    // Position 1 is index 0. Position 0 wraps to a huge index and 22 lies past the end, and at()
    // throws std::out_of_range for both.
    for (const int position : positions) names.emplace_back(suite_names.at(static_cast<std::size_t>(position - 1)));
    return names;
}

}  // namespace cli_test
