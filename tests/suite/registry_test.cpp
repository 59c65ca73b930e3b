// The registry against the test source it is registered from: one record for
// each SUITE_TEST line, in name order, each pointing at its own test's
// definition, all with the same constant fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "suite/registry.hpp"
#include "test_source.hpp"
#include "tests/suite/test_programs.hpp"

namespace {

// The names of the SUITE_TEST lines of the test source, in the source's order.
std::vector<std::string> registered_in_source() {
    static const std::regex registration(R"(^SUITE_TEST\((\w+)\);\r?$)");
    std::vector<std::string> names;
    for (const auto& line : test_source_lines()) {
        std::smatch match;
        if (std::regex_match(line, match, registration)) {
            names.push_back(match[1]);
        }
    }
    return names;
}

TEST(Registry, HoldsEveryRegisteredTestOnceInAscendingByteOrderOfNames) {
    auto expected = registered_in_source();
    ASSERT_FALSE(expected.empty()) << "cannot read " << test_programs::test_source;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& record : suite::registry()) {
        names.emplace_back(record.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name is registered twice";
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

// Also what keeps a registration directly above its definition: one standing
// elsewhere points at the wrong line.
TEST(Registry, EachPositionSpansTheNameInItsTestsDefinition) {
    const auto& lines = test_source_lines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << test_programs::test_source;
    for (const auto& record : suite::registry()) {
        SCOPED_TRACE(record.name);
        const std::string_view name = record.name;
        ASSERT_GE(record.start_line, 2u);
        ASSERT_LE(record.start_line, lines.size());
        ASSERT_GE(record.start_col, 1u);
        EXPECT_EQ(record.end_line, record.start_line);
        EXPECT_EQ(record.end_col, record.start_col + name.size());
        const std::string& line = lines[record.start_line - 1];
        // The name followed by its parameter list: a longer name that starts
        // with this one (native_deliver_no_target for native_deliver) does not count.
        EXPECT_EQ(line.rfind("void " + std::string(name) + "() {", 0), 0u) << "line " << record.start_line << ": " << line;
        EXPECT_EQ(std::string_view(line).substr(record.start_col - 1, name.size() + 1), std::string(name) + "(")
            << "line " << record.start_line << ": " << line;
        EXPECT_EQ(lines[record.start_line - 2], "SUITE_TEST(" + std::string(name) + ");");
    }
}

TEST(Registry, TestNamesAreNativeAndLowerCaseLettersDigitsAndUnderscores) {
    static_assert(suite::is_test_name("native_setup"));
    static_assert(suite::is_test_name("native_a1_b"));
    static_assert(!suite::is_test_name("native_"));
    static_assert(!suite::is_test_name("Native_setup"));
    static_assert(!suite::is_test_name("native_Setup"));
    static_assert(!suite::is_test_name("setup"));
    static_assert(!suite::is_test_name("native_set-up"));
}

}  // namespace
