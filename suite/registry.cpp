#include "suite/registry.hpp"

#include <algorithm>
#include <cstring>

namespace suite {

namespace {
// The registrations, newest first: a list that static initialisation fills
// before main, constant from then on. Constant-initialised, so that it is
// ready before the first registration, in whatever order files start.
constinit const Registration* registered = nullptr;

// The definition below its registration starts with this.
constexpr std::string_view definition_head = "void ";
}  // namespace

Registration::Registration(const char* name, runner::TestBody body, std::source_location at) noexcept
    : next_(registered) {
    record_.name = name;
    record_.source_file = SUITE_TEST_SOURCE;
    record_.start_line = at.line() + 1;
    record_.start_col = definition_head.size() + 1;
    record_.end_line = record_.start_line;
    record_.end_col = record_.start_col + std::strlen(name);
    record_.kind = runner::TestKind::Integration;
    record_.body = body;
    registered = this;
}

std::vector<runner::TestRecord> registry() {
    std::vector<runner::TestRecord> tests;
    for (const Registration* test = registered; test != nullptr; test = test->next_) {
        tests.push_back(test->record_);
    }
    // The runner keeps the registry's order, which is by name: byte order.
    std::sort(tests.begin(), tests.end(), [](const runner::TestRecord& a, const runner::TestRecord& b) {
        return std::string_view(a.name) < std::string_view(b.name);
    });
    return tests;
}

}  // namespace suite
