// The suite program's own entry and listing, run as a child: the JSON listing
// shows every registry record with the position of its test's definition, and
// the entry refuses an argument that is not text before the runner reads any.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "suite/registry.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace {

platform::ProcessResult run_suite(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = test_programs::native_zorl_fake;
    spec.arguments = std::move(args);
    spec.environment = {{"TOOLCHAIN_BOOTSTRAP", "1"}, {"BACKTRACE", std::nullopt}};
    return platform::run_process(spec);
}

std::string json_text(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The positions themselves are checked against the test source in registry_test.cpp.
TEST(SuiteListing, JsonListingPointsAtEachDefinition) {
    std::string expected = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
    for (const auto& record : suite::registry()) {
        expected += "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + json_text(record.name) +
                    "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" +
                    json_text(record.source_file) + "\", \"start_line\": " + std::to_string(record.start_line) +
                    ", \"start_col\": " + std::to_string(record.start_col) +
                    ", \"end_line\": " + std::to_string(record.end_line) +
                    ", \"end_col\": " + std::to_string(record.end_col) + " }\n";
    }
    const std::string count = std::to_string(suite::registry().size());
    expected += "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " + count +
                ", \"benchmarks\": 0, \"total\": " + count + ", \"ignored\": 0 }\n";

    const auto result = run_suite({"-Z", "unstable-options", "--list", "--format", "json"});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(SuiteEntry, AnArgumentThatIsNotTextIsFatal) {
    if (system_expectations::windows) {
        // Its equivalent there, an unpaired surrogate, cannot be passed on: the
        // tests start programs with UTF-8 arguments.
        GTEST_SKIP() << "a Windows command line cannot carry an invalid byte";
    }
    const auto result = run_suite({"--list", "native\xff"});
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(result.err, std::regex("\nthread 'main' \\(\\d+\\) panicked at suite/main\\.cpp:\\d+:\\d+:\n"
                                                        "a command-line argument is not valid Unicode text\n"
                                                        "note: run with `BACKTRACE=1` environment variable to "
                                                        "display a backtrace\n")))
        << result.err;
    EXPECT_EQ(result.exit_code, 101);
}

}  // namespace
