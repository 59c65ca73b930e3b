#pragma once
/// The runner's main entry: reads the command line, then lists or runs the tests.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runner/registered_test.hpp"
#include "runner/running/source_position.hpp"
#include "runner/settings/ci_reports.hpp"

namespace runner {

/// Why a test program refuses a run before any test: reported as the runner
/// reports a setting it cannot use, at `where`, and the run ends with status 101.
struct SetupRefusal {
    std::string message;
    SourcePosition where;
};

/// What a test program adds to the runner's own settings: its hooks around a
/// run, and the slow-test threshold. Every member may stay at its default.
struct RunSession {
    /// Called when the process is about to end early while tests may still run
    /// (output error, fail fast, fatal stop, a failure raised while another one
    /// unwinds), on whichever thread ends it: the test program stops what its
    /// tests started. It must be callable from any thread, more than once, and
    /// also when nothing runs.
    void (*abandon_tests)() noexcept = nullptr;

    /// Called on the runner's main thread as a run starts, after the runner's
    /// own settings were read and before the run header; never for help or a
    /// listing. The test program reads its own settings there, and gives the
    /// refusal of the run when one of them cannot be used.
    std::optional<SetupRefusal> (*prepare_run)() = nullptr;

    /// Called on the runner's main thread when a run is refused after
    /// prepare_run, before any test (a build system's file that cannot be
    /// written): the test program removes what prepare_run made, so that a
    /// refused run leaves nothing behind.
    void (*run_refused)() noexcept = nullptr;

    /// Called on the runner's main thread once a run's report is complete,
    /// whether tests failed or not, just before test_main returns or ends the
    /// process (after abandoning tests that fail fast left running); never for
    /// help or a listing, nor when the report could not be written. The test
    /// program writes there what belongs after the report, on standard error.
    void (*after_run)() noexcept = nullptr;

    /// Called on the runner's main thread once prepare_run has let a run
    /// that has a page go ahead: what the run's page says of the run besides what the runner
    /// knows (the host, the start, the commit and the CI run), such as what
    /// the tests test and the program's version.
    std::vector<RunProperty> (*describe_run)() = nullptr;
    /// Called on the runner's main thread for each failed test once its
    /// result is in, when the run has a page: the files the test program
    /// kept of the test for a reader, each a label and an absolute path,
    /// which the page links (CiReports::test_files).
    std::vector<RunProperty> (*test_files)(std::string_view test_name) = nullptr;
    /// How long a test runs before the slow-test notice. The runner's own
    /// tests shorten it; the notice text always says 60 seconds.
    std::chrono::milliseconds slow_test_threshold = std::chrono::seconds(60);

    /// What names the run and its sources in the reports CI reads.
    RunNaming naming;
};

/// Returns the exit status for `main` to return: 0 after help, after a listing
/// and after a run in which nothing failed, 101 after any other ending in which
/// no test thread is left. Where test threads may still run (an output error
/// during the run, fail fast, a failure of the runner), it ends the process
/// itself with status 101, as the threads use the run's state. The session's
/// abandon hook is called by failures anywhere in the process while test_main
/// runs; before and after, no test runs and nothing is abandoned.
[[nodiscard]] int test_main(const std::vector<std::string>& args, const std::vector<TestRecord>& tests,
                            const RunSession& session = {});

}  // namespace runner
