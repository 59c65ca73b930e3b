// Which tests a run or a listing takes.
#include <gtest/gtest.h>

#include <functional>

#include "cli_test_names.hpp"
#include "runner/selection.hpp"

namespace {

using cli_test::names_at;
using cli_test::names_of;
using runner::RunOptions;

std::vector<std::string> all_but(const std::vector<int>& left_out) {
    std::vector<int> kept;
    for (int i = 1; i <= 21; ++i) {
        if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) kept.push_back(i);
    }
    return names_at(kept);
}

TEST(SelectTests, FiltersAndSkipFiltersOnTheSuite) {
    struct Case {
        std::function<void(RunOptions&)> set;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {[](RunOptions&) {}, all_but({})},
        {[](RunOptions& o) { o.filters = {"native_deliver"}; }, names_at({2, 3, 4, 5})},
        {[](RunOptions& o) { o.filters = {"native_deliver"}; o.exact = true; }, names_at({2})},
        {[](RunOptions& o) { o.filters = {"native_reply", "native_deliver"}; o.exact = true; }, names_at({2, 13})},
        {[](RunOptions& o) { o.filters = {"stop", "setup"}; }, names_at({18, 20, 21})},
        {[](RunOptions& o) { o.filters = {""}; }, all_but({})},
        {[](RunOptions& o) { o.filters = {""}; o.exact = true; }, {}},
        {[](RunOptions& o) { o.filters = {"NATIVE"}; }, {}},
        {[](RunOptions& o) { o.filters = {"--list"}; }, {}},
        {[](RunOptions& o) { o.skip = {"resolution_error"}; }, all_but({5, 8, 9, 12, 14, 15})},
        {[](RunOptions& o) { o.skip = {"native_reply"}; o.exact = true; }, all_but({13})},
        {[](RunOptions& o) { o.skip = {"reply", "session"}; }, all_but({1, 13, 14, 16, 17})},
        {[](RunOptions& o) { o.filters = {"deliver"}; o.skip = {"resolution"}; }, names_at({2, 3, 4, 11})},
        {[](RunOptions& o) { o.skip = {""}; }, {}},
        {[](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Only; }, {}},
        // benchmark-only mode still selects: the run reports the tests ignored
        {[](RunOptions& o) { o.run_tests = false; o.run_benchmarks = true; }, all_but({})},
    };
    const auto registry = cli_test::suite_records();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RunOptions options;
        cases[i].set(options);
        EXPECT_EQ(names_of(runner::select_tests(registry, options)), cases[i].expected) << "case " << i;
    }
}

TEST(SelectTests, IgnoredModesAndExpectedFailures) {
    runner::TestRecord plain{};
    plain.name = "a_plain";
    runner::TestRecord ignored{};
    ignored.name = "b_ignored";
    ignored.ignored = true;
    ignored.ignore_reason = "slow";
    runner::TestRecord panics{};
    panics.name = "c_panics";
    panics.expected_failure.mode = runner::ExpectedFailure::Mode::Expected;
    runner::TestRecord both{};
    both.name = "d_both";
    both.ignored = true;
    both.expected_failure = {runner::ExpectedFailure::Mode::ExpectedWithText, "boom"};
    const std::vector<runner::TestRecord> registry{plain, ignored, panics, both};

    // A trailing "*" marks a selected record whose ignored flag is still set.
    const auto shown = [](const std::vector<runner::TestRecord>& records) {
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(std::string(r.name) + (r.ignored ? "*" : ""));
        return names;
    };
    struct Case {
        runner::IgnoredMode mode;
        bool exclude_should_panic;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {runner::IgnoredMode::Normal, false, {"a_plain", "b_ignored*", "c_panics", "d_both*"}},
        {runner::IgnoredMode::Include, false, {"a_plain", "b_ignored", "c_panics", "d_both"}},
        {runner::IgnoredMode::Only, false, {"b_ignored", "d_both"}},
        {runner::IgnoredMode::Normal, true, {"a_plain", "b_ignored*"}},
        {runner::IgnoredMode::Only, true, {"b_ignored"}},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.ignored_mode = c.mode;
        options.exclude_should_panic = c.exclude_should_panic;
        EXPECT_EQ(shown(runner::select_tests(registry, options)), c.expected)
            << "mode " << static_cast<int>(c.mode) << " exclude " << c.exclude_should_panic;
    }
    // The registry itself is never changed.
    EXPECT_TRUE(registry[1].ignored);
}

}  // namespace
