#include "failure.hpp"

#include <atomic>
#include <exception>

#include "capture.hpp"
#include "platform/system.hpp"
#include "platform/thread.hpp"

namespace runner {

namespace {
thread_local std::string thread_name = "main";

// Only the first failure report of the process carries the hint about
// BACKTRACE; later ones would repeat it for nothing.
std::atomic<bool> backtrace_note_given{false};

void append_number(std::string& text, std::uint64_t value) { text += std::to_string(value); }

void write_stderr_quietly(std::string_view bytes) noexcept {
    try {
        platform::write_stderr(bytes);
    } catch (...) {
        // Nowhere left to report to.
    }
}
}  // namespace

std::string_view current_thread_name() noexcept { return thread_name; }

void set_current_thread_name(std::string_view name) { thread_name = name; }

std::string failure_report(std::string_view name, std::uint64_t thread_id, const SourcePosition& where,
                           std::string_view message) {
    std::string report = "\nthread '";
    report += name;
    report += "' (";
    append_number(report, thread_id);
    report += ") panicked at ";
    report += where.file;
    report += ':';
    append_number(report, where.line);
    report += ':';
    append_number(report, where.column);
    report += ":\n";
    report += message;
    report += '\n';

    const auto setting = platform::environment_variable("BACKTRACE");
    if (!setting || *setting == "0") {
        if (!backtrace_note_given.exchange(true)) {
            report += "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";
        }
    } else {
        report += platform::stack_trace(*setting == "full");
    }
    return report;
}

void fail(std::string message, SourcePosition where) {
    if (std::uncaught_exceptions() > 0) {
        // A failure while another one unwinds cannot travel to the runner: show
        // what the test printed, then the report, and end the process.
        if (auto capture = current_capture()) {
            try {
                platform::write_stdout(capture->take());
            } catch (...) {
            }
        }
        write_stderr_quietly(failure_report(thread_name, platform::current_thread_id(), where, message));
        platform::abort_now();
    }
    throw TestFailure(std::move(message), where);
}

void fatal_stop(std::string_view message, SourcePosition where) {
    write_stderr_quietly(failure_report("main", platform::current_thread_id(), where, message));
    platform::exit_now(101);
}

}  // namespace runner
