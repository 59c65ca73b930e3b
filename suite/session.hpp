#pragma once
/// One run of the suite: its settings, read as the run starts, the test homes
/// that exist, and the numbering of its tool runs. Made once, in main, before
/// any thread starts, and never destroyed: an interrupt may still reach it
/// while the process ends.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/settings/ci_reports.hpp"

#include "suite/home_registry.hpp"
#include "suite/settings.hpp"

namespace suite {

class Session {
public:
    /// Reads the settings from `environment`, before any test runs, and makes
    /// the build system's outputs folder when it is missing; the error is for
    /// main to report. Until then the defaults hold.
    std::optional<SettingError> start_run(const EnvironmentReader& environment);
    /// The run that start_run prepared is refused before any test: removes the
    /// outputs folder that start_run made.
    void refuse_run() noexcept;

    const Settings& settings() const noexcept { return settings_; }
    /// The tool under test: NATIVE_ZORL_TOOL when set, else the path fixed when
    /// the suite is built.
    std::string_view tool_path() const noexcept;
    /// What the run's page says of the run besides what the runner knows:
    /// the tool under test and the suite's version.
    std::vector<runner::RunProperty> run_description() const;
    /// What a reader of the run's page finds kept of the failed `test`: each
    /// kept home's page and its replay scripts.
    std::vector<runner::RunProperty> kept_files(std::string_view test);
    HomeRegistry& homes() noexcept { return homes_; }
    /// A number for each tool run of the process, so that the files of the
    /// runs of one home never share a name.
    std::uint64_t next_tool_run() noexcept { return ++tool_runs_made_; }

private:
    Settings settings_;
    std::optional<std::string> made_outputs_;  // the topmost folder start_run made
    HomeRegistry homes_;
    std::atomic<std::uint64_t> tool_runs_made_{0};
};

/// Makes `session` the one the tests and the handlers below reach. This
/// pointer is the suite's only global: the interrupt handler and the runner's
/// hooks are plain functions, and the test bodies take no arguments, so they
/// can reach the run only through it.
void install_session(Session& session) noexcept;
/// The installed session; install_session comes first.
Session& current_session() noexcept;

/// The name of the test running on the calling thread (runner::current_test()),
/// under which its home is registered; "main" outside a test, where our own
/// tests make homes in-process.
std::string_view running_test_name() noexcept;

/// For a process that ends while tests may still run (the interrupt handler
/// and the runner's abandon hook): the session's homes are abandoned
/// (HomeRegistry::abandon), every running tool ended on the way. Does nothing
/// before a session is installed.
void abandon_running_tests() noexcept;

}  // namespace suite
