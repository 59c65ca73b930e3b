// The end-to-end tests of zorl.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "suite/fixture.hpp"
#include "suite/registry.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
/// The resolution-error check: exit code 1 and the resolution text on standard error.
void check_resolution_error(const ToolOutput& output, std::string_view subject, std::string_view message,
                            std::source_location at = std::source_location::current()) {
    // `at` defaults to the line of the calling test, so a failure points there and not into this
    // helper.
    check_equal(output.code(), 1, std::string(subject) + " should exit 1 when resolution fails", at);
    const auto err = output.stderr_text();
    // The whole of standard error is appended to the message, so a failure shows what the tool
    // said instead.
    check(contains(err, "Could not determine your perch"), std::string(message) + err, at);
}

/// The usage-error check: none of the tokens on standard error.
void check_no_usage_error(const ToolOutput& output, std::initializer_list<std::string_view> tokens,
                          std::string_view message, std::source_location at = std::source_location::current()) {
    const auto err = output.stderr_text();
    // One token found is enough to fail. The exit code is not looked at, so a caller that cares
    // about it has to check it separately.
    for (const auto token : tokens) {
        check(!contains(err, token), std::string(message) + err, at);
    }
}

bool path_exists(const fs::path& path) {
    // With an error code passed in, exists reports a failed lookup as false instead of throwing,
    // so a path that cannot be examined counts as missing.
    std::error_code ignored;
    return fs::exists(path, ignored);
}
}  // namespace

// ---- Perch lifecycle ----

SUITE_TEST(native_list_empty);
// The fresh home has a `nestary` folder with nothing in it. The notice about that belongs on
// standard error, and standard output has to stay empty.
void native_list_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("list"), "failed to run zorl list");
    check_equal(output.code(), 0, "list empty should exit 0");
    check(output.stdout_text().empty(), "list empty stdout should be empty");
    const auto err = output.stderr_text();
    check(contains(err, "No zorls."), "list_empty stderr should contain 'No zorls.', got: " + err);
}

SUITE_TEST(native_setup);
// Checks the setup twice: by the line the tool reports and by the `ready` file it must leave in
// the perch's folder, below the `nestary` folder that make_test_home laid out.
void native_setup() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("setup").arg("testid"), "failed to run zorl setup testid");
    check_equal(output.code(), 0, "setup should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "READY:testid"), "setup stderr should contain 'READY:testid', got: " + err);
    // The second argument is only text for the report, a raw string so that its quotes need no
    // escapes; path_exists does the actual check.
    check_bare(path_exists(home.directory() / ".claude/farspan/nestary/testid/ready"),
               R"(home.path().join(".claude/farspan/nestary/testid/ready").exists())");
}

SUITE_TEST(native_stop_nonexistent);
// No perch is set up, yet the tool must report the id as stopped. The exit code is left unchecked
// here, unlike in native_stop_all.
void native_stop_nonexistent() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("stop").arg("nosuchid"), "failed to run zorl stop nosuchid");
    const auto err = output.stderr_text();
    check(contains(err, "STOPPED:nosuchid"), "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: " + err);
}

SUITE_TEST(native_stop_all);
// The home holds no perches, so this covers `--all` with nothing to stop: it must still succeed
// and say so.
void native_stop_all() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("stop").arg("--all"), "failed to run zorl stop --all");
    check_equal(output.code(), 0, "stop --all should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "STOPPED:all"), "stop_all stderr should contain 'STOPPED:all', got: " + err);
}

// ---- Session bookkeeping, empty home ----

SUITE_TEST(native_cleanup_session_empty);
// Having nothing to clean up must count as success; only the exit code is checked, whatever the
// tool prints.
void native_cleanup_session_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("cleanup-session"), "failed to run zorl cleanup-session");
    check_equal(output.code(), 0, "cleanup-session empty should exit 0");
}

SUITE_TEST(native_session_resume_empty);
// Only success is required here. What the command prints when there are perches is the matter of
// native_session_resume_skip_worker.
void native_session_resume_empty() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("session-resume"), "failed to run zorl session-resume");
    check_equal(output.code(), 0, "session-resume empty should exit 0");
}

// ---- Delivery and reply ----

SUITE_TEST(native_deliver);
// The perch has to exist before the delivery; without it the tool answers as
// native_deliver_no_target expects. The first id after `deliver` receives the message, the second
// sends it.
void native_deliver() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("recvr"), "setup recvr failed");
    const auto output = run_tool(tool_command(home).arg("deliver").arg("recvr").arg("senderid").stdin_bytes("hello world\n"),
                                 "deliver failed");
    check_equal(output.code(), 0, "deliver should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:recvr"), "deliver stderr should contain 'SENT:recvr', got: " + err);
    // Tidies up after the checks; the outcome of this stop does not decide the test.
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("recvr"));
}

SUITE_TEST(native_deliver_no_target);
// The counterpart of native_deliver: the receiver was never set up, so the delivery must fail with
// exit code 1 and name the missing id.
void native_deliver_no_target() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("deliver").arg("nosuchid").arg("fromid").stdin_bytes("msg\n"),
                                 "deliver_no_target failed");
    check_equal(output.code(), 1, "deliver to nonexistent should exit 1");
    const auto err = output.stderr_text();
    check(contains(err, "NO_PERCH:nosuchid"),
          "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: " + err);
}

SUITE_TEST(native_reply);
// Builds a short exchange: both ends get a perch, `target` sends a message to `replier`, and
// `replier` then answers it. As with `deliver`, the receiver's id comes first and the caller's own
// id second.
void native_reply() {
    const auto home = make_test_home();
    // The results of these three preparing runs are dropped, so an unexpected exit code in one
    // shows only through the reply below.
    run_tool_must_start(tool_command(home).arg("setup").arg("replier"));
    run_tool_must_start(tool_command(home).arg("setup").arg("target"));
    run_tool_must_start(tool_command(home).arg("deliver").arg("replier").arg("target").stdin_bytes("original message\n"));
    const auto output =
        run_tool(tool_command(home).arg("reply").arg("target").arg("replier").stdin_bytes("reply body\n"), "reply failed");
    const auto err = output.stderr_text();
    // Either marker passes, so a replier that finds no message to answer is accepted too. The exit
    // code is not checked.
    check(contains(err, "REPLIED:") || contains(err, "NO_MESSAGES:"),
          "reply stderr should contain REPLIED or NO_MESSAGES, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("replier"));
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("target"));
}

// ---- Session bookkeeping with perches laid out by hand ----

SUITE_TEST(native_session_resume_skip_worker);
// Lays out two perches as files instead of running `setup`, because the test needs to choose the
// recorded state. Both carry the same session id and process id; they differ in their own id and
// in `state`.
void native_session_resume_skip_worker() {
    const auto home = make_test_home();
    const std::string nestary = ".claude/farspan/nestary/";
    // Makes the perch's own folder on the way to its inbox.
    make_directories(home, nestary + "testbird/inbox");
    write_file(home, nestary + "testbird/ready", "");
    write_file(home, nestary + "testbird/info.json",
               R"({"zorl_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})");
    // The worker differs from the first perch both by the `-w1` ending and by the state `working`,
    // so the test does not tell which of the two makes the tool leave it out.
    make_directories(home, nestary + "testbird-w1/inbox");
    write_file(home, nestary + "testbird-w1/ready", "");
    write_file(home, nestary + "testbird-w1/info.json",
               R"({"zorl_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})");
    const auto output =
        run_tool(tool_command(home).arg("session-resume").stdin_bytes(""), "failed to run zorl session-resume");
    const auto out = output.stdout_text();
    // "testbird" is also the start of "testbird-w1", so this check alone would pass on the
    // worker's entry. Only together with the next one does it prove that the normal perch was
    // listed.
    check(contains(out, "testbird"), "session-resume should include normal perch 'testbird', got: " + out);
    check(!contains(out, "testbird-w1"), "session-resume should NOT include worker perch 'testbird-w1', got: " + out);
}

// ---- Transport ----

SUITE_TEST(native_poll_and_deliver);
// Delivery to a receiver that is already waiting: the poll runs in the background while a second
// tool run sends. `--setup` stands in for the separate setup run that other tests make.
void native_poll_and_deliver() {
    const auto home = make_test_home();
    auto poll =
        start_background_tool(tool_command(home).arg("poll").arg("p2ptest").arg("--setup"), "failed to spawn poll");
    // Gives the poll half a second to start and make its perch, since a delivery that came first
    // could find no receiver. Using pause and not a bare sleep puts the same wait into a recorded
    // replay.
    pause(home, std::chrono::milliseconds(500));
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("p2ptest").arg("sender").stdin_bytes("hello via tcp\n"), "deliver failed");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:p2ptest"), "deliver should confirm SENT:p2ptest, got: " + err);
    // Nothing here stops the poll, so the test counts on it ending by itself once the message has
    // arrived. Its output is read only after that.
    const auto received = poll.wait("failed to wait for poll");
    const auto out = received.stdout_text();
    check(contains(out, "hello via tcp"), "poll should have received the message, got stdout: " + out);
}

SUITE_TEST(native_spool_fallback);
// The order of native_poll_and_deliver reversed: the message is delivered while no poll runs, and
// a poll started later must still get it. The delivery must succeed although nobody is listening.
void native_spool_fallback() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("spooltest"), "setup spooltest failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("spooltest").arg("sender2").stdin_bytes("spooled message\n"),
        "deliver to spooltest failed");
    check_equal(output.code(), 0);
    // No `--setup` this time: the perch was made above and already holds the message.
    auto poll = start_background_tool(tool_command(home).arg("poll").arg("spooltest"),
                                      "failed to spawn poll for spool test");
    const auto received = poll.wait("failed to wait for poll spool");
    const auto out = received.stdout_text();
    // The text of the message or the line naming its sender is enough; the two are not both
    // required.
    check(contains(out, "spooled message") || contains(out, "__REPLY_TO__:sender2"),
          "poll should have received the spooled message, got stdout: " + out);
}

// ---- Identity resolution ----

SUITE_TEST(native_deliver_without_from_arg_resolution_error);
// Leaves out the sender's id and also removes ZORL_SESSION_ID, so that a value in the suite's own
// environment cannot supply it. The target does exist, which rules out a missing perch as the
// cause of the failure.
void native_deliver_without_from_arg_resolution_error() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("targetid"), "setup failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("targetid").env_remove("ZORL_SESSION_ID").stdin_bytes("test message\n"),
        "deliver without from failed");
    check_resolution_error(output, "deliver without from",
                           "deliver without from stderr should contain resolution error, got: ");
    // Beyond the shared check, the error has to point the user to `zorl send`.
    const auto err = output.stderr_text();
    check(contains(err, "zorl send"), "error should contain command hint, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("targetid"));
}

SUITE_TEST(native_deliver_with_both_args_backward_compat);
// The form with both ids given must keep working. ZORL_SESSION_ID is left alone here, because the
// sender is named on the command line.
void native_deliver_with_both_args_backward_compat() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("recvbc"), "setup failed");
    const auto output = run_tool(
        tool_command(home).arg("deliver").arg("recvbc").arg("frombc").stdin_bytes("compat test\n"),
        "deliver with both args failed");
    check_equal(output.code(), 0, "deliver with both args should exit 0");
    const auto err = output.stderr_text();
    check(contains(err, "SENT:recvbc"), "deliver with both args should succeed, got: " + err);
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("recvbc"));
}

SUITE_TEST(native_reply_without_my_id_resolution_error);
// Only the target is given, so the tool has to work out the caller's own id and fail at that. The
// target has no perch either, but the error must be about the caller.
void native_reply_without_my_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("reply").arg("sometarget").env_remove("ZORL_SESSION_ID").stdin_bytes("reply body\n"),
        "reply without my_id failed");
    check_resolution_error(output, "reply without my_id", "reply without my_id should show resolution error, got: ");
}

SUITE_TEST(native_send_without_from_resolution_error);
// The same rule for `send`: with neither a sender nor a session id, the message must be refused
// with the resolution error, even though a body is waiting on standard input.
void native_send_without_from_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("send").arg("sometarget").env_remove("ZORL_SESSION_ID").stdin_bytes("send body\n"),
        "send without from failed");
    check_resolution_error(output, "send without from", "send without from should show resolution error, got: ");
}

SUITE_TEST(native_reboot_without_id_resolution_error);
// `reboot` takes its own id from the same resolution, so without an argument or a session id it
// must fail in the same way.
void native_reboot_without_id_resolution_error() {
    const auto home = make_test_home();
    const auto output =
        run_tool(tool_command(home).arg("reboot").env_remove("ZORL_SESSION_ID"), "reboot without id failed");
    check_resolution_error(output, "reboot without id", "reboot without id should show resolution error, got: ");
}

// ---- Live mode ----

SUITE_TEST(native_live_commune_without_self_id_resolution_error);
// A single word after `commune` has to be accepted by the argument parser. Only the absence of a
// usage text is checked, in both spellings; the exit code and the resolution text are not.
void native_live_commune_without_self_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("live").arg("commune").arg("hello").env_remove("ZORL_SESSION_ID").stdin_bytes("world"),
        "commune without self_id failed");
    check_no_usage_error(output, {"Usage:", "usage:"},
                         "commune without self_id should not produce argument-parser usage error, got: ");
}

SUITE_TEST(native_live_commune_with_explicit_id);
// The same form as the test before, but the single word is now the id of a perch that exists and
// the message comes on standard input. Again only a usage error would fail it.
void native_live_commune_with_explicit_id() {
    const auto home = make_test_home();
    run_tool(tool_command(home).arg("setup").arg("communer"), "setup failed");
    const auto output = run_tool(tool_command(home)
                                     .arg("live")
                                     .arg("commune")
                                     .arg("communer")
                                     .env_remove("ZORL_SESSION_ID")
                                     .stdin_bytes("my commune message"),
                                 "commune with explicit id failed");
    check_no_usage_error(output, {"Usage:"}, "commune with explicit id should not produce usage error, got: ");
    run_tool_ignoring_outcome(tool_command(home).arg("stop").arg("communer"));
}

SUITE_TEST(native_live_psyche_download_without_self_id_resolution_error);
// A missing id must be reported as a failed resolution, not as a wrong command line, so both
// checks are made on the same output.
void native_live_psyche_download_without_self_id_resolution_error() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("live").arg("psyche-download").env_remove("ZORL_SESSION_ID"),
                                 "psyche-download without self_id failed");
    check_resolution_error(output, "psyche-download without self_id",
                           "psyche-download without self_id should show resolution error, got: ");
    check_no_usage_error(output, {"Usage:"}, "psyche-download should not show argument-parser usage error, got: ");
}

SUITE_TEST(native_live_signoff_with_true_as_first_arg);
// `true` stands where an id could stand. The tool must not take it for one: it has to look for the
// caller's id, which cannot be found here, and report that.
void native_live_signoff_with_true_as_first_arg() {
    const auto home = make_test_home();
    const auto output = run_tool(
        tool_command(home).arg("live").arg("signoff").arg("true").env_remove("ZORL_SESSION_ID"), "signoff true failed");
    check_resolution_error(output, "signoff true", "signoff true should attempt resolution and show error, got: ");
    check_no_usage_error(output, {"Usage:"}, "signoff true should not show argument-parser usage error, got: ");
}

}  // namespace suite
