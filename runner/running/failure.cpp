#include "runner/running/failure.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "platform/system.hpp"
#include "platform/thread.hpp"
#include "runner/output/output.hpp"
#include "runner/running/capture.hpp"
#include "runner/running/process_settings.hpp"
#include "runner/running/process_steps.hpp"
#include "runner/running/running_test.hpp"

namespace runner {

namespace {
// The one pointer to run state that every thread's failure path reaches: a
// failure raised while another unwinds, or a fatal stop called by the test
// program, happens where no run is at hand, yet must abandon the running tests
// and give the note only once. Set by a FailureContextScope before any test
// thread starts and cleared after the last one ended.
std::atomic<FailureContext*> installed_context{nullptr};

void append_number(std::string& text, std::uint64_t value) { text += std::to_string(value); }

void write_stderr_quietly(std::string_view bytes) noexcept {
    try {
        platform::write_stderr(bytes);
    } catch (...) {
        // Nowhere left to report to.
    }
}

// Calls `use` with the installed context; outside a scope (before test_main
// or after it, when no test runs) with one made for this failure.
template <typename Use>
void with_context(Use use) {
    if (FailureContext* context = installed_context.load(std::memory_order_acquire)) {
        use(*context);
        return;
    }
    FailureContext outside(read_process_settings(process_environment).backtrace, nullptr);
    use(outside);
}
}  // namespace

FailureContextScope::FailureContextScope(FailureContext& context) noexcept {
    installed_context.store(&context, std::memory_order_release);
}

FailureContextScope::~FailureContextScope() { installed_context.store(nullptr, std::memory_order_release); }

std::string_view current_thread_name() noexcept { return running_test().name; }

void set_current_thread_name(std::string_view name) { running_test().name = name; }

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

std::string FailureContext::report_tail() {
    if (backtrace_ == Backtrace::Note) {
        // Only the first failure report of the process carries the hint about
        // BACKTRACE; later ones would repeat it for nothing.
        if (!note_given_.exchange(true)) {
            return "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";
        }
        return {};
    }
    return platform::stack_trace(backtrace_ == Backtrace::Full);
}

std::string FailureContext::report(std::string_view name, std::uint64_t thread_id, const SourcePosition& where,
                                   std::string_view message) {
    std::string report = failure_report_head(name, thread_id, where);
    report += message;
    report += '\n';
    report += report_tail();
    return report;
}

void FailureContext::abandon_tests() const noexcept {
    if (abandon_tests_ != nullptr) {
        abandon_tests_();
    }
}

void fail(std::string message, SourcePosition where) {
    if (std::uncaught_exceptions() > 0) {
        // A failure while another one unwinds cannot travel to the runner: stop
        // what the tests started, show what the test printed, then the report,
        // and end the process.
        try {
            with_context([&](FailureContext& context) {
                context.abandon_tests();
                if (auto capture = current_capture()) {
                    try {
                        write_report_stream(capture->take());
                    } catch (...) {
                    }
                }
                write_stderr_quietly(context.report(running_test().name, platform::current_thread_id(), where, message));
            });
        } catch (...) {
            // Not even the report could be built; the abnormal end still tells.
        }
        platform::abort_now();
    }
    // A copy for the fixture's clean-up to show: the one thrown is out of
    // reach until the runner catches it.
    running_test().unwinding = std::make_shared<const TestFailure>(message, where, process_steps_so_far());
    throw TestFailure(std::move(message), where, process_steps_so_far());
}

const TestFailure* failure_unwinding() noexcept { return running_test().unwinding.get(); }

void forget_failure_unwinding() noexcept { running_test().unwinding.reset(); }

namespace {
void report_stop(std::string_view thread, std::string_view message, const SourcePosition& where) noexcept {
    try {
        with_context([&](FailureContext& context) {
            context.abandon_tests();
            write_stderr_quietly(context.report(thread, platform::current_thread_id(), where, message));
        });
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

void report_fatal_stop_on_this_thread(std::string_view message, SourcePosition where) noexcept {
    report_stop(running_test().name, message, where);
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
