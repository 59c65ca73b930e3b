#include "suite/registry.hpp"

#include <array>
#include <iterator>
#include <string_view>

#include "registered_tests.hpp"

namespace suite {

namespace {
constexpr runner::TestRecord record(const registered::Test& test) {
    const std::string_view name = test.name;
    runner::TestRecord made{};
    made.name = test.name;
    made.source_file = "tests\\native_zorl.cpp";
    made.start_line = test.line;
    made.start_col = test.column;
    made.end_line = test.line;
    made.end_col = test.column + name.size();
    made.kind = runner::TestKind::Integration;
    made.body = test.body;
    return made;
}

constexpr bool names_ascending() {
    for (std::size_t i = 1; i < std::size(registered::tests); ++i) {
        if (!(std::string_view(registered::tests[i - 1].name) < std::string_view(registered::tests[i].name))) {
            return false;
        }
    }
    return true;
}
static_assert(names_ascending(), "the runner keeps the registry's order, which must be by name");

constexpr auto records = [] {
    std::array<runner::TestRecord, std::size(registered::tests)> made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = record(registered::tests[i]);
    }
    return made;
}();
}  // namespace

const std::vector<runner::TestRecord>& registry() {
    static const std::vector<runner::TestRecord> tests(records.begin(), records.end());
    return tests;
}

}  // namespace suite
