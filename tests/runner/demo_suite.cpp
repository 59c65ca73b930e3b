// A test program with synthetic tests that exercise every way a test can end,
// for the runner's own end-to-end tests. DEMO_SLOW_MS sets how long the slow
// tests sleep; DEMO_NOTICE_MS shortens the slow-test notice threshold;
// DEMO_SHOW_ABANDON makes the abandon handler say "abandoned" on standard error;
// DEMO_SHOW_RETURN makes main say "returned <status>" there when test_main returns.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "runner/runner.hpp"
#include "runner/running/capture.hpp"
#include "runner/running/failure.hpp"
#include "runner/running/run_body.hpp"

namespace {
// One backslash once the escape is read. Records and failure locations share this constant, so
// both name the same source.
constexpr const char* file = "demo\\demo_suite.cpp";

// The fallback applies only when the variable is unset. Text that is no number becomes 0 through
// atoi, so DEMO_SLOW_MS=abc means no sleep, not 300 ms.
int env_ms(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void passes() {}
void prints_and_passes() { runner::print_out("printed by a passing test\n"); }
// Also the body of the expected-failure tests i, j and k: "check failed" occurs in this message,
// while k's text does not.
void fails() {
    runner::print_out("before the failure\n");
    runner::fail("the check failed\n  left: 1\n right: 0", {file, 10, 5});
}
void fails_too() { runner::fail("another failure", {file, 20, 9}); }
void slow() { sleep_ms(env_ms("DEMO_SLOW_MS", 300)); }
void slow_then_fails() {
    sleep_ms(env_ms("DEMO_SLOW_MS", 300));
    runner::fail("slow failure", {file, 30, 1});
}
void prints_from_child_thread() {
    // Fetched on the test's own thread and copied into the lambda, so the child can install it
    // before it prints.
    auto capture = runner::current_capture();
    std::thread child([capture] {
        runner::set_current_capture(capture);
        runner::print_err("from a thread the test started\n");
    });
    // Joining first puts the child's output before the failure, and a std::thread destroyed while
    // still joinable would end the program through std::terminate.
    child.join();
    runner::fail("after the child", {file, 40, 3});
}
void throws_text() { throw std::runtime_error("plain exception"); }
// An int carries no message, so test m, which expects a failure with the text "x", has nothing to
// match against.
void throws_number() { throw 42; }
// The body itself returns normally; the failure comes from the callback it registers.
void fails_during_shutdown() {
    runner::at_test_thread_exit([] { runner::fail("late failure", {file, 50, 7}); });
}
void fails_while_failing() {
    struct FailsOnUnwind {
        // Destructors are noexcept by default, and noexcept(false) lets an exception leave this
        // one. If that happens while another exception is unwinding the stack, C++ calls
        // std::terminate.
        ~FailsOnUnwind() noexcept(false) { runner::fail("second failure while unwinding", {file, 60, 11}); }
    };
    runner::print_out("captured before the double failure\n");
    // Must be declared before the first failure, so that unwinding from it destroys the guard and
    // triggers the second.
    FailsOnUnwind guard;
    runner::fail("first failure", {file, 61, 5});
}

void say_abandoned() noexcept {
    // An exception leaving a noexcept function ends the program, so a failed write is swallowed.
    try {
        platform::write_stderr("abandoned\n");
    } catch (...) {
    }
}

runner::TestRecord make(const char* name, runner::TestBody body, std::size_t line) {
    runner::TestRecord record{};
    record.name = name;
    record.source_file = file;
    record.start_line = line;
    record.start_col = 4;
    record.end_line = line;
    // The span covers the name on one line: "a_passes" has 8 characters, so it runs from column 4
    // to 12.
    record.end_col = 4 + std::char_traits<char>::length(name);
    record.kind = runner::TestKind::Integration;
    record.body = body;
    return record;
}

// Changes and returns its own copy of the record. The text is null for Mode::Expected, which
// accepts any failure.
runner::TestRecord expecting(runner::TestRecord record, runner::ExpectedFailure::Mode mode, const char* text) {
    record.expected_failure = {mode, text};
    return record;
}
}  // namespace

int main(int argc, char** argv) {
    using Mode = runner::ExpectedFailure::Mode;
    // The names and their order must match the array in demo_test_names.hpp, whose helpers address
    // tests by 1-based position. The last argument of make is that same position, used as the
    // source line.
    std::vector<runner::TestRecord> tests = {
        make("a_passes", passes, 1),
        make("b_prints_and_passes", prints_and_passes, 2),
        make("c_fails", fails, 3),
        make("d_fails_too", fails_too, 4),
        make("e_slow", slow, 5),
        make("f_slow_then_fails", slow_then_fails, 6),
        make("g_child_thread_output", prints_from_child_thread, 7),
        make("h_throws_text", throws_text, 8),
        expecting(make("i_expected_any", fails, 9), Mode::Expected, nullptr),
        expecting(make("j_expected_text_found", fails, 10), Mode::ExpectedWithText, "check failed"),
        expecting(make("k_expected_text_missing", fails, 11), Mode::ExpectedWithText, "quote\" and \\ tab\t"),
        expecting(make("l_expected_but_passed", passes, 12), Mode::Expected, nullptr),
        expecting(make("m_expected_non_text", throws_number, 13), Mode::ExpectedWithText, "x"),
        make("n_fails_during_shutdown", fails_during_shutdown, 14),
        make("o_double_failure", fails_while_failing, 15),
    };
    runner::TestRecord ignored = make("p_ignored_with_reason", passes, 16);
    ignored.ignored = true;
    ignored.ignore_reason = "not today";
    tests.push_back(ignored);

    runner::RunSession session;
    // Zero, negative or non-numeric values leave the session's own threshold in place.
    if (const int notice = env_ms("DEMO_NOTICE_MS", 0); notice > 0) {
        session.slow_test_threshold = std::chrono::milliseconds(notice);
    }
    // Being set is enough, even to an empty value; the same holds for DEMO_SHOW_RETURN.
    if (std::getenv("DEMO_SHOW_ABANDON") != nullptr) {
        session.abandon_tests = say_abandoned;
    }
    const int status = runner::test_main(std::vector<std::string>(argv, argv + argc), tests, session);
    if (std::getenv("DEMO_SHOW_RETURN") != nullptr) {
        platform::write_stderr("returned " + std::to_string(status) + "\n");
    }
    return status;
}
