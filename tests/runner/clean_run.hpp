#pragma once
// Runs a program built on the runner as a child, untouched by the runner's
// settings in the developer's own environment.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace runner_test {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// Removes every setting the runner reads from the environment, then applies
/// `environment` on top.
inline platform::ProcessResult run_clean(const std::string& program, std::vector<std::string> args,
                                         const Environment& environment = {}) {
    static const char* const settings[] = {
        "TEST_THREADS",   "TEST_NOCAPTURE",        "TEST_SHUFFLE",      "TEST_SHUFFLE_SEED", "TOOLCHAIN_BOOTSTRAP",
        "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST", "BACKTRACE",         "MIN_STACK",
        // A build system's test protocol (test_protocol.hpp), when these tests run under one.
        "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE",
        "XML_OUTPUT_FILE", "TESTBRIDGE_TEST_ONLY", "TEST_PREMATURE_EXIT_FILE", "TESTBRIDGE_TEST_RUNNER_FAIL_FAST",
        "TEST_INFRASTRUCTURE_FAILURE_FILE", "TEST_TARGET",
        // The reports for CI (ci_reports.hpp), when these tests run in one.
        "GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY",
    };
    platform::ProcessSpec spec;
    spec.program = program;
    spec.arguments = std::move(args);
    for (const char* name : settings) {
        spec.environment.emplace_back(name, std::nullopt);
    }
    spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
    return platform::run_process(spec);
}

}  // namespace runner_test
