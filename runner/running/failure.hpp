#pragma once
/// Test failures: how a failed check leaves a test body, and the failure report
/// the runner writes for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/running/backtrace.hpp"
#include "runner/running/source_position.hpp"

namespace runner {

/// Raised by a failed check; the runner catches it on the test's thread.
/// Deliberately not a std::exception, so that test code catching those does
/// not swallow a failure.
class TestFailure {
public:
    TestFailure(std::string message, SourcePosition where, std::size_t steps_before = 0)
        : message_(std::move(message)), where_(where), steps_before_(steps_before) {}
    const std::string& message() const noexcept { return message_; }
    /// Moves the message out: a message can hold a tool's whole output.
    std::string take_message() noexcept { return std::move(message_); }
    const SourcePosition& where() const noexcept { return where_; }
    /// How many of the test's steps (process_steps.hpp) were recorded when it
    /// was raised: what unwinding records afterwards came after the failure.
    std::size_t steps_before() const noexcept { return steps_before_; }

private:
    std::string message_;
    SourcePosition where_;
    std::size_t steps_before_;
};

/// Fails the calling test. Raised while another failure is already unwinding
/// (from a destructor, say), it ends the process at once: running tests are
/// abandoned, the test's captured output goes to standard output, then the
/// failure report to standard error.
[[noreturn]] void fail(std::string message, SourcePosition where);

/// The failure the calling thread's test is unwinding from, for what runs
/// while it unwinds (a fixture that writes a page of its test); null when
/// none was raised. Valid until the test body has been left, when the runner
/// forgets it (forget_failure_unwinding).
const TestFailure* failure_unwinding() noexcept;
void forget_failure_unwinding() noexcept;

/// What the failure reports of a process share: the BACKTRACE setting, the
/// note about it (given by the first report only), and the test program's
/// abandon hook (RunSession::abandon_tests in runner.hpp). test_main makes one
/// and hands it to every test thread; failures raised where no run is at hand
/// reach it through a FailureContextScope.
class FailureContext {
public:
    FailureContext(Backtrace backtrace, void (*abandon_hook)() noexcept) noexcept
        : backtrace_(backtrace), abandon_tests_(abandon_hook) {}
    FailureContext(const FailureContext&) = delete;
    FailureContext& operator=(const FailureContext&) = delete;

    /// The failure report of a thread:
    ///   "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n<message>\n"
    /// followed by report_tail().
    std::string report(std::string_view thread_name, std::uint64_t thread_id, const SourcePosition& where,
                       std::string_view message);
    /// What follows the message's line break: the BACKTRACE note (first report
    /// of the process only) or a stack trace. Callable from any thread.
    std::string report_tail();
    /// Calls the test program's abandon hook, if it has one. Every way the
    /// process ends early calls this first; callable from any thread.
    void abandon_tests() const noexcept;

private:
    const Backtrace backtrace_;
    void (*const abandon_tests_)() noexcept;
    std::atomic<bool> note_given_{false};
};

/// Makes `context` the one that the failures below use, which are raised where
/// no run is at hand (fail() while another failure unwinds, the fatal stops,
/// from any thread), for the scope's lifetime; `context` must outlive it. Outside
/// a scope those failures read BACKTRACE themselves and call no abandon hook.
class FailureContextScope {
public:
    explicit FailureContextScope(FailureContext& context) noexcept;
    ~FailureContextScope();
    FailureContextScope(const FailureContextScope&) = delete;
    FailureContextScope& operator=(const FailureContextScope&) = delete;
};

/// The head of a failure report, up to the message's line, for a caller that
/// places the message itself instead of copying it.
std::string failure_report_head(std::string_view thread_name, std::uint64_t thread_id, const SourcePosition& where);

/// A failure of the runner itself (or a fatal setting): running tests are
/// abandoned, the failure report of the main thread goes to standard error,
/// then the process ends with exit status 101.
[[noreturn]] void fatal_stop(std::string_view message, SourcePosition where) noexcept;
/// fatal_stop short of ending the process, for the main thread when no test
/// thread runs: its caller returns exit status 101 instead.
void report_fatal_stop(std::string_view message, SourcePosition where) noexcept;
/// The report of a failure of the runner on another thread, under the calling
/// thread's name; the thread hands the end of the run to the main thread.
void report_fatal_stop_on_this_thread(std::string_view message, SourcePosition where) noexcept;

/// The text of the exception being handled, for a failure report.
std::string describe_current_exception() noexcept;

/// The name of the test running on the calling thread ("main" elsewhere).
std::string_view current_thread_name() noexcept;
void set_current_thread_name(std::string_view name);

}  // namespace runner
