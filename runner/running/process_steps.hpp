#pragma once
/// What a test did, step by step, as the test program tells it: the programs
/// it ran, with what they were given and gave back. The runner keeps the steps
/// with the test's result for the reports that show them (a failure's context,
/// a run's page, a CI summary), and only while one of them is asked for: a
/// test program asks process_steps_wanted() before it builds a step.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

/// Part of a stream as a report shows it: at most a bounded excerpt of the
/// bytes, and how many bytes there were in all.
struct StreamExcerpt {
    std::string text;     ///< UTF-8 text; may hold a note where bytes were left out
    std::uint64_t size = 0;  ///< the whole stream's size in bytes
};

struct ProcessStep;

/// How a step ended as the reports say it: "exit code 3", or where there is
/// none "no exit code: " and why ("no exit code: killed at the suite's time
/// limit").
std::string ending_text(const ProcessStep& step);

/// One program a test ran.
struct ProcessStep {
    using Clock = std::chrono::steady_clock;

    /// The command line as a reader would type it: the program's name, then
    /// the arguments, each quoted where it needs to be.
    std::string command;
    /// Changes to the environment the program saw, one a line:
    /// "set NAME=VALUE" or "remove NAME".
    std::vector<std::string> environment;
    StreamExcerpt input;  ///< standard input fed to it
    bool background = false;  ///< started without waiting, and waited for later
    /// The exit code; absent when there is none (see `ending`).
    std::optional<int> exit_code;
    /// How it ended: the exit code in digits, or "none: " and why there is
    /// none ("none: killed at the suite's time limit").
    std::string ending;
    StreamExcerpt output;  ///< standard output
    StreamExcerpt errors;  ///< standard error
    Clock::time_point started{};
    Clock::time_point ended{};
};

/// Whether the running test's steps are kept: some report of this run shows
/// them. False outside a test, and in a run that asks for no such report.
bool process_steps_wanted() noexcept;

/// How many steps the running test has recorded so far; 0 where none are kept.
std::size_t process_steps_so_far() noexcept;

/// Adds a step to the running test's steps; does nothing when they are not
/// wanted. Call it from the test's own thread.
void record_process_step(ProcessStep step);

/// The steps of the test running on the calling thread: made by the runner
/// around a test body while steps are wanted.
class ProcessStepScope {
public:
    explicit ProcessStepScope(std::vector<ProcessStep>* steps) noexcept;
    ~ProcessStepScope();
    ProcessStepScope(const ProcessStepScope&) = delete;
    ProcessStepScope& operator=(const ProcessStepScope&) = delete;

private:
    std::vector<ProcessStep>* previous_;
};

}  // namespace runner
