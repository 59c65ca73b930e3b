/*
 * Gives each thread its own record, starting from the defaults, so access needs no lock.
 */
#include "runner/running/running_test.hpp"

namespace runner {

namespace {
thread_local RunningTest this_thread;
}  // namespace

RunningTest& running_test() noexcept { return this_thread; }

const TestRecord* current_test() noexcept { return this_thread.test; }

}  // namespace runner
