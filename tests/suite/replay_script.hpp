#pragma once
// How our tests run a kept home's replay script: with this system's shell,
// into `work`. The caller adds the environment and the input.
#include <chrono>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tests/system_expectations.hpp"

namespace replay_script {

inline platform::ProcessSpec run_of(const std::filesystem::path& home, const std::filesystem::path& work) {
    platform::ProcessSpec spec;
    if constexpr (system_expectations::windows) {
        spec.program = platform::environment_variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
        spec.arguments = {"/d", "/c", (home / "replay" / "replay.cmd").string(), work.string()};
    } else {
        spec.program = "/bin/sh";
        spec.arguments = {(home / "replay" / "replay.sh").string(), work.string()};
    }
    spec.time_limit = std::chrono::seconds(60);
    return spec;
}

}  // namespace replay_script
