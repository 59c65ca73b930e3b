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
#include "runner_settings.inc"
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

/// A finished run as the tests compare it: the exit status (none when a
/// signal ended it) and both streams, with what differs from run to run
/// rewritten.
struct Run {
    std::optional<int> status;
    std::string out;
    std::string err;
};

/// run_clean, with `normalised` applied to both streams.
inline Run run_normalised(const std::string& program, std::vector<std::string> args, const Environment& environment,
                          std::string (*normalised)(std::string)) {
    auto result = run_clean(program, std::move(args), environment);
    return {result.exit_code, normalised(std::move(result.out)), normalised(std::move(result.err))};
}

}  // namespace runner_test
