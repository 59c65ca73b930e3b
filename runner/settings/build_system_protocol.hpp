#pragma once
/// What a build system's test protocol asks of a run, read from the
/// environment when a run starts (never for help or a listing). Every member
/// is absent when its variable is unset or empty, and a run without them is
/// exactly what it was before.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/output_file.hpp"
#include "runner/environment.hpp"
#include "runner/settings/options.hpp"
#include "runner/settings/sharding.hpp"

namespace runner {

struct RunProtocol {
    std::optional<Shard> shard;  ///< sharding.hpp
    /// TEST_SHARD_STATUS_FILE: touched, to say that this program shards.
    std::optional<std::string> shard_status_file;
    /// XML_OUTPUT_FILE: receives the JUnit document of the run, with times,
    /// whatever the console report.
    std::optional<std::string> xml_output_file;
    /// TEST_PREMATURE_EXIT_FILE: exists from the start of the run until its
    /// normal end, so that an ending in between can be told apart.
    std::optional<std::string> premature_exit_file;
    /// TESTBRIDGE_TEST_RUNNER_FAIL_FAST: the run stops at its first failure,
    /// as with --fail-fast.
    bool fail_fast = false;
};

/// Reads the protocol's variables; an unusable shard setting is fatal.
std::variant<RunProtocol, FatalSetting> read_run_protocol(const EnvironmentReader& env);

/// TESTBRIDGE_TEST_ONLY, a build system's test filter: one more filter, as if
/// given on the command line; std::nullopt when unset or empty.
std::optional<std::string> bridged_test_filter(const EnvironmentReader& env);

/// A report file a run writes: the variable that names it and its path.
struct ReportFile {
    std::string_view variable;
    std::string path;
    /// An existing report is emptied, or else added to (a job's summary).
    bool emptied = true;
};

/// Makes the protocol's files and opens the report files, in their order,
/// before any test runs: the premature-exit file exists, the shard status file
/// is touched, and each report is open, emptied or at its end. Returns the
/// reports' files in the order of `reports`. A file that cannot be written
/// gives the fatal message, naming its variable and path, and a refused run
/// leaves every file as it found it: existing files are opened first without
/// being changed, missing ones made only then, and the files this call made
/// are removed again (never a link the user gave). An existing report is
/// emptied last, through the file already open, so that only a run that goes
/// ahead does it.
std::variant<std::vector<std::unique_ptr<platform::OutputFile>>, FatalSetting> make_run_files(
    const RunProtocol& protocol, std::span<const ReportFile> reports);

/// TEST_INFRASTRUCTURE_FAILURE_FILE, when it is set, receives `reason` and a
/// line feed: the program stopped before any test for a setting or a fault of
/// its environment, so that the build system reports a broken set-up rather
/// than a failed test. Writing it is best effort.
void note_infrastructure_failure(const EnvironmentReader& env, std::string_view reason) noexcept;

/// Removes the premature-exit file: the run ended normally.
void mark_run_ended(const RunProtocol& protocol) noexcept;

}  // namespace runner
