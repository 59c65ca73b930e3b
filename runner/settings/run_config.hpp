#pragma once
/// Everything a run takes from its environment besides the command line, read
/// by a pure reader before the run starts (never for help or a listing): the
/// run then only carries it out.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "runner/environment.hpp"
#include "runner/settings/build_system_protocol.hpp"
#include "runner/settings/ci_reports.hpp"
#include "runner/settings/options.hpp"

namespace runner {

struct RunConfig {
    /// The command line's options, settled: the thread count filled in, fail
    /// fast on also where a build system asks for it
    /// (TESTBRIDGE_TEST_RUNNER_FAIL_FAST).
    RunOptions options;
    RunProtocol protocol;
    CiReports reports;
    /// What the terminal's colours are looked up by, read with the rest so
    /// that the run itself reads no variable.
    EnvironmentSnapshot terminal;
    /// Whether any report shows the programs the tests ran (process_steps.hpp).
    bool keeps_steps() const noexcept;
};

/// Reads the run's settings in a fixed order: the thread count, the build
/// system's protocol, then the CI reports; the first one that cannot be used
/// is the fatal setting. Pure: looks up variables and nothing else.
std::variant<RunConfig, FatalSetting> read_run_config(RunOptions options, const EnvironmentReader& env,
                                                      std::size_t processors, const RunNaming& naming);

}  // namespace runner
