#pragma once
/// Test failures: how a failed check leaves a test body, and the failure report
/// the runner writes for it.

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

struct SourcePosition {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

/// Raised by a failed check; the runner catches it on the test's thread.
/// Deliberately not a std::exception, so that test code catching those does
/// not swallow a failure.
class TestFailure {
public:
    TestFailure(std::string message, SourcePosition where)
        : message_(std::move(message)), where_(where) {}
    const std::string& message() const noexcept { return message_; }
    /// Moves the message out: a message can hold a tool's whole output.
    std::string take_message() noexcept { return std::move(message_); }
    const SourcePosition& where() const noexcept { return where_; }

private:
    std::string message_;
    SourcePosition where_;
};

/// Fails the calling test. Raised while another failure is already unwinding
/// (from a destructor, say), it ends the process at once: running tests are
/// abandoned, the test's captured output goes to standard output, then the
/// failure report to standard error.
[[noreturn]] void fail(std::string message, SourcePosition where);

/// The failure report of a thread:
///   "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n<message>\n"
/// followed by the BACKTRACE note (first report of the process only) or a stack
/// trace, as the BACKTRACE environment setting asks.
std::string failure_report(std::string_view thread_name, std::uint64_t thread_id,
                           const SourcePosition& where, std::string_view message);

/// The same report in its three pieces, for a caller that places the message
/// itself instead of copying it: the head up to the message's line, and the
/// tail after the message's line break. The tail consumes the BACKTRACE note.
std::string failure_report_head(std::string_view thread_name, std::uint64_t thread_id, const SourcePosition& where);
std::string failure_report_tail();

/// A failure of the runner itself (or a fatal setting): running tests are
/// abandoned, the failure report of the main thread goes to standard error,
/// then the process ends with exit status 101.
[[noreturn]] void fatal_stop(std::string_view message, SourcePosition where) noexcept;
/// fatal_stop short of ending the process, for the main thread when no test
/// thread runs: its caller returns exit status 101 instead.
void report_fatal_stop(std::string_view message, SourcePosition where) noexcept;
/// The same for a failure of the runner on another thread, reported under the
/// calling thread's name.
[[noreturn]] void fatal_stop_on_this_thread(std::string_view message, SourcePosition where) noexcept;

/// Sets the handler abandon_tests calls (RunSession::abandon_tests in
/// runner.hpp). It is process-wide, not part of a run: a failure on any thread
/// reaches it, with no run at hand.
void set_abandon_handler(void (*handler)() noexcept) noexcept;
/// Calls the test program's abandon handler, if one is set. Every way the
/// process ends early calls this first.
void abandon_tests() noexcept;

/// The text of the exception being handled, for a failure report.
std::string describe_current_exception() noexcept;

/// The name of the test running on the calling thread ("main" elsewhere).
std::string_view current_thread_name() noexcept;
void set_current_thread_name(std::string_view name);

}  // namespace runner
