#include "suite/registry.hpp"

#include <iterator>
#include <string_view>

#include "test_positions.hpp"

namespace suite {

// The test bodies, defined in tests/native_zorl.cpp.
void native_cleanup_session_empty();
void native_deliver();
void native_deliver_no_target();
void native_deliver_with_both_args_backward_compat();
void native_deliver_without_from_arg_resolution_error();
void native_list_empty();
void native_live_commune_with_explicit_id();
void native_live_commune_without_self_id_resolution_error();
void native_live_psyche_download_without_self_id_resolution_error();
void native_live_signoff_with_true_as_first_arg();
void native_poll_and_deliver();
void native_reboot_without_id_resolution_error();
void native_reply();
void native_reply_without_my_id_resolution_error();
void native_send_without_from_resolution_error();
void native_session_resume_empty();
void native_session_resume_skip_worker();
void native_setup();
void native_spool_fallback();
void native_stop_all();
void native_stop_nonexistent();

namespace {
template <std::size_t N>
constexpr runner::TestRecord record(const char (&name)[N], positions::SourceSpot spot, runner::TestBody body) {
    runner::TestRecord test{};
    test.name = name;
    test.source_file = "tests\\native_zorl.cpp";
    test.start_line = spot.line;
    test.start_col = spot.column;
    test.end_line = spot.line;
    test.end_col = spot.column + (N - 1);
    test.kind = runner::TestKind::Integration;
    test.body = body;
    return test;
}

// Each entry names its test three times over; the macro keeps them in step.
#define SUITE_TEST(name) record(#name, positions::name, &name)

constexpr runner::TestRecord records[] = {
    SUITE_TEST(native_cleanup_session_empty),
    SUITE_TEST(native_deliver),
    SUITE_TEST(native_deliver_no_target),
    SUITE_TEST(native_deliver_with_both_args_backward_compat),
    SUITE_TEST(native_deliver_without_from_arg_resolution_error),
    SUITE_TEST(native_list_empty),
    SUITE_TEST(native_live_commune_with_explicit_id),
    SUITE_TEST(native_live_commune_without_self_id_resolution_error),
    SUITE_TEST(native_live_psyche_download_without_self_id_resolution_error),
    SUITE_TEST(native_live_signoff_with_true_as_first_arg),
    SUITE_TEST(native_poll_and_deliver),
    SUITE_TEST(native_reboot_without_id_resolution_error),
    SUITE_TEST(native_reply),
    SUITE_TEST(native_reply_without_my_id_resolution_error),
    SUITE_TEST(native_send_without_from_resolution_error),
    SUITE_TEST(native_session_resume_empty),
    SUITE_TEST(native_session_resume_skip_worker),
    SUITE_TEST(native_setup),
    SUITE_TEST(native_spool_fallback),
    SUITE_TEST(native_stop_all),
    SUITE_TEST(native_stop_nonexistent),
};
#undef SUITE_TEST

static_assert(std::size(records) == 21);

constexpr bool names_ascending() {
    for (std::size_t i = 1; i < std::size(records); ++i) {
        if (!(std::string_view(records[i - 1].name) < std::string_view(records[i].name))) {
            return false;
        }
    }
    return true;
}
static_assert(names_ascending(), "the runner keeps the registry's order, which must be by name");
}  // namespace

const std::vector<runner::TestRecord>& registry() {
    static const std::vector<runner::TestRecord> tests(std::begin(records), std::end(records));
    return tests;
}

}  // namespace suite
