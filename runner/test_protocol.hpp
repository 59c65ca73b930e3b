#pragma once
/// What a build system's test protocol asks of a run, read from the
/// environment when a run starts (never for help or a listing). Every member
/// is absent when its variable is unset or empty, and a run without them is
/// exactly what it was before.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "environment.hpp"
#include "options.hpp"
#include "platform/output_file.hpp"
#include "sharding.hpp"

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
};

/// Reads the protocol's variables; an unusable shard setting is fatal.
std::variant<RunProtocol, FatalSetting> read_run_protocol(const EnvironmentReader& env);

/// TESTBRIDGE_TEST_ONLY, a build system's test filter: one more filter, as if
/// given on the command line; std::nullopt when unset or empty.
std::optional<std::string> bridged_test_filter(const EnvironmentReader& env);

/// The protocol's files once a run has started: the premature-exit file
/// exists, the shard status file is touched and the XML output file is open,
/// empty, for the run's report.
struct StartedRun {
    std::unique_ptr<platform::OutputFile> xml_output;  ///< when XML_OUTPUT_FILE is set
};

/// Makes the protocol's files before any test runs. A file that cannot be
/// written gives the fatal message, naming its variable and path; the files
/// this call created are then removed again, so that a refused run leaves
/// none behind. The XML output file comes last, so that an existing one is
/// emptied only for a run that goes ahead.
std::variant<StartedRun, FatalSetting> mark_run_started(const RunProtocol& protocol);

/// Removes the premature-exit file: the run ended normally.
void mark_run_ended(const RunProtocol& protocol) noexcept;

}  // namespace runner
