#include "failure.hpp"

#include <atomic>
#include <exception>

#include "capture.hpp"
#include "output.hpp"
#include "platform/system.hpp"
#include "platform/thread.hpp"

namespace runner {

namespace {
thread_local std::string thread_name = "main";

// Only the first failure report of the process carries the hint about
// BACKTRACE; later ones would repeat it for nothing.
std::atomic<bool> backtrace_note_given{false};

// Set by test_main before any test starts; read from any thread.
std::atomic<void (*)() noexcept> abandon_handler{nullptr};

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

std::string failure_report_head(std::string_view name, std::uint64_t thread_id, const SourcePosition& where) {
    std::string head = "\nthread '";
    head += name;
    head += "' (";
    append_number(head, thread_id);
    head += ") panicked at ";
    head += where.file;
    head += ':';
    append_number(head, where.line);
    head += ':';
    append_number(head, where.column);
    head += ":\n";
    return head;
}

std::string failure_report_tail() {
    const auto setting = platform::environment_variable("BACKTRACE");
    if (!setting || *setting == "0") {
        if (!backtrace_note_given.exchange(true)) {
            return "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";
        }
        return {};
    }
    return platform::stack_trace(*setting == "full");
}

std::string failure_report(std::string_view name, std::uint64_t thread_id, const SourcePosition& where,
                           std::string_view message) {
    std::string report = failure_report_head(name, thread_id, where);
    report += message;
    report += '\n';
    report += failure_report_tail();
    return report;
}

void fail(std::string message, SourcePosition where) {
    if (std::uncaught_exceptions() > 0) {
        // A failure while another one unwinds cannot travel to the runner: stop
        // what the tests started, show what the test printed, then the report,
        // and end the process.
        abandon_tests();
        if (auto capture = current_capture()) {
            try {
                write_report_stream(capture->take());
            } catch (...) {
            }
        }
        write_stderr_quietly(failure_report(thread_name, platform::current_thread_id(), where, message));
        platform::abort_now();
    }
    throw TestFailure(std::move(message), where);
}

namespace {
void report_stop(std::string_view thread, std::string_view message, const SourcePosition& where) noexcept {
    abandon_tests();
    try {
        write_stderr_quietly(failure_report(thread, platform::current_thread_id(), where, message));
    } catch (...) {
        // Not even the report could be built; the exit status still tells.
    }
}
}  // namespace

void report_fatal_stop(std::string_view message, SourcePosition where) noexcept { report_stop("main", message, where); }

void fatal_stop(std::string_view message, SourcePosition where) noexcept {
    report_fatal_stop(message, where);
    platform::exit_now(101);
}

void fatal_stop_on_this_thread(std::string_view message, SourcePosition where) noexcept {
    report_stop(thread_name, message, where);
    platform::exit_now(101);
}

void set_abandon_handler(void (*handler)() noexcept) noexcept { abandon_handler = handler; }

void abandon_tests() noexcept {
    if (const auto handler = abandon_handler.load()) {
        handler();
    }
}

std::string describe_current_exception() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            return error.what();
        } catch (...) {
            return "an exception that is not a std::exception";
        }
    } catch (...) {
        return {};  // no memory left even for the text
    }
}

}  // namespace runner
