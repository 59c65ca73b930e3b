#pragma once
/// What the runner keeps of the test running on a thread, in one record per
/// thread: its name, where it prints, the steps it records, what runs at its
/// thread's exit and the failure it is unwinding from. The facilities around
/// it (capture.hpp, process_steps.hpp, failure.hpp, run_body.hpp) read and set
/// it; a test program asks only current_test().

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/registered_test.hpp"

namespace runner {

class CaptureBuffer;
struct ProcessStep;
class TestFailure;

struct RunningTest {
    /// The name failure reports give the thread: the test's on a test thread,
    /// "main" elsewhere (a thread a test starts included).
    std::string name = "main";
    /// The test's record while its body runs on this thread; null elsewhere.
    const TestRecord* test = nullptr;
    /// The buffer the thread prints into; null when it prints to the console.
    std::shared_ptr<CaptureBuffer> capture;
    /// Where the test's steps go while a report shows them; null otherwise.
    std::vector<ProcessStep>* steps = nullptr;
    /// What runs on the test's thread after its result was handed over.
    std::vector<std::function<void()>> exit_actions;
    /// A copy of the failure being unwound, for what runs while it unwinds.
    std::shared_ptr<const TestFailure> unwinding;
};

/// The calling thread's record.
RunningTest& running_test() noexcept;

/// The record of the test whose body runs on the calling thread; null
/// elsewhere (the runner's main thread, a thread the test started).
const TestRecord* current_test() noexcept;

}  // namespace runner
