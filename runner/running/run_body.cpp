/*
 * Runs a test body on the calling thread and turns what happens into a FinishedTest. The capture,
 * the running test and the step list are set up first; then the body runs, and whatever it throws
 * is caught, reported and noted. Only after that is the capture taken, the outcome judged against
 * the expected failure, and a pass checked against the time limit. Exit actions wait in the
 * thread's record until run_test_thread_exit_actions is called on the same thread.
 */
#include "runner/running/run_body.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/demangle.hpp"
#include "platform/io_error.hpp"
#include "platform/thread.hpp"
#include "runner/running/capture.hpp"
#include "runner/running/failure.hpp"
#include "runner/running/running_test.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {
// Makes `record` the calling thread's running test for the scope's lifetime.
class RunningTestScope {
public:
    // Keeps the record that was set before, so that leaving the scope restores it even when the
    // body throws.
    explicit RunningTestScope(const TestRecord& record) noexcept
        : previous_(std::exchange(running_test().test, &record)) {}
    ~RunningTestScope() { running_test().test = previous_; }
    RunningTestScope(const RunningTestScope&) = delete;
    RunningTestScope& operator=(const RunningTestScope&) = delete;

private:
    const TestRecord* previous_;
};

// Meaningful only inside a catch handler, while there is a current exception.
std::string type_name_of_current_exception() {
    return platform::current_exception_type_name().value_or("unknown");
}

// The message is placed into the capture as it is: it can hold a tool's whole output.
void report_failure_here(FailureContext& failures, const SourcePosition& where, std::string_view message) {
    const std::string head = failure_report_head(current_thread_name(), platform::current_thread_id(), where);
    // Asked for once per report, because the first call in the process may use up the one-time
    // note.
    const std::string tail = failures.report_tail();
    print_err({head, message, "\n", tail});
}

SourcePosition record_position(const TestRecord& record) {
    return {record.source_file, static_cast<std::uint32_t>(record.start_line),
            static_cast<std::uint32_t>(record.start_col)};
}
}  // namespace

// `message` is null when the raised value carried no text; `failure_type` is used only in that
// case.
TestOutcome judge_outcome(const TestRecord& record, bool raised, const std::string* message,
                          std::string_view failure_type) {
    const ExpectedFailure& expected = record.expected_failure;
    if (expected.mode == ExpectedFailure::Mode::None) {
        return raised ? TestOutcome::failed() : TestOutcome::passed();
    }
    // A failure was expected, so a body that returned normally is the failing case.
    if (!raised) {
        std::string text = "test did not panic as expected";
        if (record.source_file != nullptr && record.source_file[0] != '\0') {
            text += " at ";
            text += record.source_file;
            text += ':' + std::to_string(record.start_line) + ':' + std::to_string(record.start_col);
        }
        return TestOutcome::failed_with(std::move(text));
    }
    if (expected.mode == ExpectedFailure::Mode::Expected) {
        return TestOutcome::passed();
    }
    const std::string_view wanted = expected.text != nullptr ? expected.text : "";
    if (message == nullptr) {
        return TestOutcome::failed_with("expected panic with string value,\n found non-string value: `" +
                                        std::string(failure_type) + "`\n     expected substring: " +
                                        platform::quoted(wanted));
    }
    // A substring is enough: "out of range" accepts the message "index 7 out of range".
    if (message->find(wanted) != std::string::npos) {
        return TestOutcome::passed();
    }
    return TestOutcome::failed_with("panic did not contain expected string\n      panic message: " +
                                    platform::quoted(*message) +
                                    "\n expected substring: " + platform::quoted(wanted));
}

FinishedTest run_test_body(const TestRecord& record, const RunOptions& options, FailureContext& failures,
                           bool keep_steps) {
    std::shared_ptr<CaptureBuffer> capture;
    if (options.capture) {
        capture = std::make_shared<CaptureBuffer>();
        // In place before the body starts and removed only after the handlers below, so a
        // failure's report lands in the test's output too.
        set_current_capture(capture);
    }
    FinishedTest finished;
    finished.record = &record;
    const RunningTestScope running(record);
    // Points into `finished`, which therefore has to be declared first: the scope then ends before
    // the vector does.
    const ProcessStepScope steps(keep_steps ? &finished.steps : nullptr);
    finished.started = std::chrono::steady_clock::now();

    bool raised = false;
    std::string message;
    bool has_message = false;
    std::string failure_type;
    // Stays the position for exceptions that do not say where they were raised.
    SourcePosition where = record_position(record);
    std::size_t steps_before = 0;
    try {
        record.body();
    } catch (TestFailure& failure) {
        // A TestFailure brings its own step count, taken when it was raised, so steps recorded by
        // destructors during unwinding are not counted as coming before it. It is caught by
        // non-const reference so that its message can be moved out.
        raised = true;
        has_message = true;
        message = failure.take_message();
        where = failure.where();
        steps_before = failure.steps_before();
        report_failure_here(failures, where, message);
    } catch (const std::exception& error) {
        // Test code that lets an ordinary exception escape fails at its own
        // definition, with the exception's text as the message.
        raised = true;
        has_message = true;
        message = error.what();
        // Such an exception carries no count, so the steps are counted here, after unwinding.
        steps_before = finished.steps.size();
        report_failure_here(failures, where, message);
    } catch (...) {
        raised = true;
        failure_type = type_name_of_current_exception();
        // This text serves the report and the failure detail only; has_message stays false, so
        // judge_outcome sees a value without text.
        message = "test raised a value of type `" + failure_type + "`";
        steps_before = finished.steps.size();
        report_failure_here(failures, where, message);
    }
    // The thread lives on to run its exit actions, which would otherwise still find this failure
    // in failure_unwinding().
    forget_failure_unwinding();

    // Read after the handlers, so the time spent writing a failure report is included.
    finished.duration = std::chrono::steady_clock::now() - finished.started;
    if (options.time) {
        finished.exec_time = finished.duration;
    }
    if (capture) {
        set_current_capture(nullptr);
        finished.output = capture->take();
    }
    // Has to come before the message is moved into the failure detail below.
    finished.outcome = judge_outcome(record, raised, has_message ? &message : nullptr, failure_type);
    // Filled in even when the failure was expected and the outcome is Passed.
    if (raised) {
        finished.failure = FailureDetail{std::move(message), where, steps_before};
    }
    // Only a pass can become a time failure, so a test that failed keeps its own verdict. Testing
    // options.time first also guarantees that exec_time holds a value when it is dereferenced.
    if (finished.outcome.kind == TestOutcome::Kind::Passed && options.time && options.time->enforce &&
        judge_time(*options.time, record.kind, *finished.exec_time) == TimeJudgement::Critical) {
        finished.outcome = TestOutcome::over_time_limit();
    }
    return finished;
}

// Stored in the calling thread's record: an action registered on a thread that the test started
// does not reach the test thread's list.
void at_test_thread_exit(std::function<void()> action) { running_test().exit_actions.push_back(std::move(action)); }

bool run_test_thread_exit_actions(FailureContext& failures) noexcept {
    bool failed = false;
    // The list is taken out first, so an action that registers another one does not change the
    // vector being walked; the new one stays in the record and is not run by this call.
    auto actions = std::exchange(running_test().exit_actions, {});
    for (auto& action : actions) {
        // Each action has its own try, so one that throws does not keep the later ones from
        // running.
        try {
            action();
        } catch (const TestFailure& failure) {
            failed = true;
            report_failure_here(failures, failure.where(), failure.message());
        } catch (...) {
            // Counts as failed but writes no report. Nothing may escape, since the function is
            // noexcept and the process would end.
            failed = true;
        }
    }
    return failed;
}

}  // namespace runner
