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

/// Called, on the runner's main thread, when the process is about to end while
/// test threads still run (a fail-fast run): the test program stops what its
/// tests started. Set once, before test_main.
void set_abandon_handler(void (*handler)() noexcept);

/// How long a test runs before the slow-test notice (60 seconds). The runner's
/// own tests shorten it; the notice text always says 60 seconds.
void set_slow_test_threshold(std::chrono::milliseconds threshold);

}  // namespace runner
