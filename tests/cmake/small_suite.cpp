// A small suite program for the tests of native_zorl_discover_tests: one test
// for each way a ctest test can end, and names that are hard to quote.
// DISCOVERY_HIDE_DELTA drops a test from the program, as a rebuild that
// renames it would; DISCOVERY_EXTRA_TEST adds one.
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/runner.hpp"
#include "runner/running/failure.hpp"

namespace {
constexpr const char* file = "small\\small_suite.cpp";

void passes() {}
void fails() { runner::fail("expected 1, got 2", {file, 17, 5}); }
void passes_then_exits_badly() {
    // The summary says the test passed; only the exit status tells otherwise.
    std::atexit([] { std::_Exit(3); });
}

runner::TestRecord make(const char* name, runner::TestBody body) {
    runner::TestRecord record{};
    record.name = name;
    record.source_file = file;
    record.kind = runner::TestKind::Integration;
    record.body = body;
    return record;
}

runner::TestRecord ignored(runner::TestRecord record) {
    record.ignored = true;
    record.ignore_reason = "not today";
    return record;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<runner::TestRecord> tests = {
        make("alpha", passes),
        make("alpha_two", passes),
        make("beta_fails", fails),
        make("delta_vanishes", passes),
        make("epsilon_exits_badly", passes_then_exits_badly),
        make("-dash", passes),
        make("odd [name]; with ]=] and \"quotes\"", passes),
        ignored(make("gamma_ignored", passes)),
    };
    if (std::getenv("DISCOVERY_HIDE_DELTA") != nullptr) {
        std::erase_if(tests, [](const runner::TestRecord& test) { return std::string(test.name) == "delta_vanishes"; });
    }
    if (std::getenv("DISCOVERY_EXTRA_TEST") != nullptr) {
        tests.push_back(make("zeta_added", passes));
    }
    return runner::test_main(std::vector<std::string>(argv, argv + argc), tests);
}
