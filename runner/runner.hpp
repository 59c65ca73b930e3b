#pragma once
/// The runner's main entry: reads the command line, then lists or runs the tests.

#include <chrono>
#include <string>
#include <vector>

#include "test_record.hpp"

namespace runner {

/// Returns after help, after a listing and after a run in which nothing failed;
/// every other ending exits the process itself with status 101.
void test_main(const std::vector<std::string>& args, const std::vector<TestRecord>& tests);

/// Called when the process is about to end early while tests may still run
/// (output error, fail fast, fatal stop, a failure raised while another one
/// unwinds), on whichever thread ends it: the test program stops what its
/// tests started. It must be callable from any thread, more than once, and
/// also when nothing runs. Set once, before test_main.
void set_abandon_handler(void (*handler)() noexcept);

/// Called on the runner's main thread as a run starts, after the runner's own
/// settings were read and before the run header; never for help or a listing.
/// The test program reads its own settings there: one it cannot use ends the
/// program through fatal_stop (failure.hpp). Set once, before test_main.
void set_run_preparation(void (*prepare)());

/// Called on the runner's main thread once a run's report is complete, whether
/// tests failed or not, just before the runner returns or ends the process
/// (after abandoning tests that fail fast left running); never for help or a
/// listing, nor when the report could not be written. The test program writes
/// there what belongs after the report, on standard error. Set once, before
/// test_main.
void set_after_run(void (*after_run)() noexcept);

/// How long a test runs before the slow-test notice (60 seconds). The runner's
/// own tests shorten it; the notice text always says 60 seconds.
void set_slow_test_threshold(std::chrono::milliseconds threshold);

}  // namespace runner
