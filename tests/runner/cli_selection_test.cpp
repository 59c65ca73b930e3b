// Which tests a run or a listing takes.
#include <gtest/gtest.h>

#include <functional>

#include "demo_test_names.hpp"
#include "runner/settings/selection.hpp"

namespace {

using demo_test::all_but;
using demo_test::names_at;
using demo_test::names_of;
using runner::RunOptions;

// Each case starts from default options, applies its own change and compares the names that
// select_tests returns with the expected list, order included. Together the cases pin that filters
// are case-sensitive substrings of which one match is enough, that exact turns both filters and
// skips into whole-name comparisons, and that a skip beats a filter.
TEST(SelectTests, FiltersAndSkipFilters) {
    struct Case {
        std::function<void(RunOptions&)> set;
        std::vector<std::string> expected;
    };
    // The result keeps registry order whatever the order of the filters: asking exactly for
    // d_fails_too and then c_fails still gives 3, 4. An empty text occurs in every name, so as a
    // filter it takes everything and as a skip it leaves nothing, while with exact it equals no
    // name.
    const std::vector<Case> cases{
        {[](RunOptions&) {}, all_but({})},
        {[](RunOptions& o) { o.filters = {"fails"}; }, names_at({3, 4, 6, 14})},
        {[](RunOptions& o) { o.filters = {"fails"}; o.exact = true; }, {}},
        {[](RunOptions& o) { o.filters = {"c_fails"}; o.exact = true; }, names_at({3})},
        {[](RunOptions& o) { o.filters = {"d_fails_too", "c_fails"}; o.exact = true; }, names_at({3, 4})},
        {[](RunOptions& o) { o.filters = {"slow", "passes"}; }, names_at({1, 2, 5, 6})},
        {[](RunOptions& o) { o.filters = {""}; }, all_but({})},
        {[](RunOptions& o) { o.filters = {""}; o.exact = true; }, {}},
        {[](RunOptions& o) { o.filters = {"FAILS"}; }, {}},
        {[](RunOptions& o) { o.filters = {"--list"}; }, {}},
        {[](RunOptions& o) { o.skip = {"expected"}; }, all_but({9, 10, 11, 12, 13})},
        {[](RunOptions& o) { o.skip = {"c_fails"}; o.exact = true; }, all_but({3})},
        {[](RunOptions& o) { o.skip = {"fails", "text"}; }, all_but({3, 4, 6, 8, 10, 11, 13, 14})},
        {[](RunOptions& o) { o.filters = {"fails"}; o.skip = {"slow"}; }, names_at({3, 4, 14})},
        {[](RunOptions& o) { o.skip = {""}; }, {}},
        {[](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Only; }, {}},
        // benchmark-only mode still selects: the run reports the tests ignored
        {[](RunOptions& o) { o.run_tests = false; o.run_benchmarks = true; }, all_but({})},
    };
    const auto registry = demo_test::plain_records();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh object per case keeps one case's settings out of the next.
        RunOptions options;
        cases[i].set(options);
        // The cases carry no label, so a failure is identified by its zero-based index in the
        // table.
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
    // This record is both ignored and expected to fail, so it shows how the two settings combine.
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
    // Normal keeps ignored tests with their flag set, Include keeps them with it cleared, and Only
    // takes just the ignored ones, cleared as well. The exclusion works on top of the mode and
    // covers both kinds of expected failure: Only gives b_ignored and d_both, and adding the
    // exclusion removes d_both.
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
