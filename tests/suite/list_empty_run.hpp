#pragma once
// native_list_empty alone, run by the suite against the scripted fake tool in
// a scratch directory: the script there, the ids of the fake's processes
// noted in `pids` there, and the test homes and the system's temporary files
// in `tmp` there, so that what is left of them shows.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "tests/suite/test_programs.hpp"

namespace list_empty_run {

/// The folder of the homes and temporary files under `scratch`.
inline std::filesystem::path temporary(const std::filesystem::path& scratch) { return scratch / "tmp"; }

/// Runs the suite on `script`, each tool run killed after `tool_timeout`
/// seconds, the whole run after a minute.
inline platform::ProcessResult run(const std::filesystem::path& scratch, const std::string& script,
                                   const std::string& tool_timeout) {
    std::filesystem::create_directory(temporary(scratch));
    std::ofstream(scratch / "script", std::ios::binary) << script << "\n";
    platform::ProcessSpec spec;
    spec.program = test_programs::native_zorl_fake;
    spec.arguments = {"--exact", "native_list_empty"};
    spec.environment = {{"FAKE_ZORL_SCRIPT", (scratch / "script").string()},
                        {"FAKE_ZORL_PIDS", (scratch / "pids").string()},
                        {"NATIVE_ZORL_TOOL_TIMEOUT", tool_timeout},
                        {"NATIVE_ZORL_TOOL", std::nullopt},
                        {"NATIVE_ZORL_KEEP_HOMES", std::nullopt}};
    // TEST_TMPDIR for the homes, as wine takes TMP and TEMP only from inside
    // its session; the others for the system's temporary files.
    for (const auto* name : {"TEST_TMPDIR", "TMPDIR", "TMP", "TEMP"}) {
        spec.environment.emplace_back(name, temporary(scratch).string());
    }
    spec.time_limit = std::chrono::seconds(60);
    return platform::run_process(spec);
}

}  // namespace list_empty_run
