#pragma once
// Shared by the report tests: synthetic records and results, and the outside
// tools that read the reports independently.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "runner/output/output.hpp"
#include "runner/registered_test.hpp"
#include "runner/running/outcome.hpp"
#include "tests/system_expectations.hpp"

namespace report_test {

/// A report's output, collected as one text.
class CapturedOutput final : public runner::ReportOutput {
public:
    std::string text;

    void write(std::string_view bytes) override { text += bytes; }
    void write_coloured(std::string_view word, runner::Colour) override { text += word; }
};

inline runner::TestRecord record(const char* name, runner::TestKind kind = runner::TestKind::Integration) {
    runner::TestRecord test{};
    test.name = name;
    test.kind = kind;
    return test;
}

inline runner::FinishedTest finished(const runner::TestRecord& test, runner::TestOutcome outcome,
                                     std::string output = {},
                                     std::optional<std::chrono::nanoseconds> time = std::nullopt) {
    return {&test, std::move(outcome), time, std::move(output)};
}

/// The program `name` found on PATH, or empty.
inline std::string find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin";
    while (!dirs.empty()) {
        const auto end = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / name;
        if (std::filesystem::exists(candidate)) return candidate.string();
        dirs = end == std::string_view::npos ? std::string_view{} : dirs.substr(end + 1);
    }
    return {};
}

/// Runs an outside checker over `input`; fails the test when it is missing or
/// rejects the input, and gives its standard output.
inline std::string run_checker(const std::string& program, std::string_view package, std::vector<std::string> args,
                               const std::string& input) {
    if (program.empty()) {
        ADD_FAILURE() << "a checker of the report is missing; install the " << package << " package";
        return {};
    }
    platform::ProcessSpec process;
    process.program = program;
    process.arguments = std::move(args);
    process.input = input;
    const auto result = platform::run_process(process);
    EXPECT_EQ(result.exit_code, 0) << program << " rejected:\n" << input << "\n" << result.err;
    return result.out;
}

}  // namespace report_test

// jq and xmllint are programs of the build host, which the tests of a Windows
// build, run by a Windows loader, cannot start.
#define SKIP_HOST_CHECKERS_ON_WINDOWS()   \
    if (system_expectations::windows)     \
    GTEST_SKIP() << "jq and xmllint are programs of the build host; a Windows process cannot start them"
