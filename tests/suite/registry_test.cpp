// The registry: the 21 records, their constant fields, and positions that
// point at each test's own definition in the test source.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "suite/registry.hpp"
#include "test_source.hpp"

namespace {

const std::vector<std::string> names_in_order = {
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

TEST(Registry, HoldsTheTwentyOneTestsInNameOrder) {
    std::vector<std::string> names;
    for (const auto& record : suite::registry()) {
        names.emplace_back(record.name);
    }
    EXPECT_EQ(names, names_in_order);
}

TEST(Registry, EveryRecordIsAPlainIntegrationTestInTheOneSourceFile) {
    for (const auto& record : suite::registry()) {
        SCOPED_TRACE(record.name);
        EXPECT_STREQ(record.source_file, "tests\\native_zorl.cpp");
        EXPECT_FALSE(record.ignored);
        EXPECT_EQ(record.ignore_reason, nullptr);
        EXPECT_EQ(record.expected_failure.mode, runner::ExpectedFailure::Mode::None);
        EXPECT_FALSE(record.compile_fail);
        EXPECT_FALSE(record.no_run);
        EXPECT_FALSE(record.is_benchmark);
        EXPECT_EQ(record.kind, runner::TestKind::Integration);
        EXPECT_NE(record.body, nullptr);
    }
}

TEST(Registry, EachPositionSpansTheNameInItsTestsDefinition) {
    const auto& lines = test_source_lines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << TEST_SOURCE;
    for (const auto& record : suite::registry()) {
        SCOPED_TRACE(record.name);
        const std::string_view name = record.name;
        ASSERT_GE(record.start_line, 1u);
        ASSERT_LE(record.start_line, lines.size());
        ASSERT_GE(record.start_col, 1u);
        EXPECT_EQ(record.end_line, record.start_line);
        EXPECT_EQ(record.end_col, record.start_col + name.size());
        const std::string& line = lines[record.start_line - 1];
        // The name followed by its parameter list: a longer name that starts
        // with this one (native_deliver_no_target for native_deliver) does not count.
        EXPECT_EQ(std::string_view(line).substr(record.start_col - 1, name.size() + 1), std::string(name) + "(")
            << "line " << record.start_line << ": " << line;
    }
}

}  // namespace
