// End-to-end runs of the runner over synthetic tests: whole reports compared.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "clean_run.hpp"

namespace {

using runner_test::Environment;
using runner_test::Run;

// Thread ids and durations differ from run to run; nothing else may.
std::string normalised(std::string text) {
    // Turns "' (1234) panicked" into "' (TID) panicked". The last pattern blanks line and column
    // only for sources under runner/, so that edits there do not break these tests; positions in
    // demo\demo_suite.cpp stay and are compared exactly.
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
    text = std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
    return std::regex_replace(text, std::regex("(runner/[a-z_]+\\.cpp):[0-9]+:[0-9]+:"), "$1:L:C:");
}

// Takes the program as an argument because one case below starts the demo through strace; the rest
// go through run_demo().
Run run_program(const std::string& program, std::vector<std::string> args, const Environment& environment) {
    return runner_test::run_normalised(program, std::move(args), environment, normalised);
}

Run run_demo(std::vector<std::string> args, const Environment& environment = {}) {
    return run_program(DEMO_SUITE, std::move(args), environment);
}

// Expected after the first failure report of a process only, and not at all when BACKTRACE is set.
const std::string note = "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";

// The demo has 16 tests, so in a complete run the four counts add up to 16; a test added to the
// demo changes `filtered` in each expectation. Runs stopped by fail-fast add up to less, since
// tests without a result are not counted.
std::string summary(const std::string& verdict, int passed, int failed, int ignored, int filtered) {
    return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
           " failed; " + std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
           " filtered out; finished in X.XXs\n\n";
}

TEST(RunReport, OnePassingTestUsesTheSingularAndExitsZero) {
    const auto run = run_demo({"--exact", "a_passes"});
    EXPECT_EQ(run.out, "\nrunning 1 test\ntest a_passes ... ok\n" + summary("ok", 1, 0, 0, 15));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// A filter that matches nothing is no error: all 16 tests are filtered out, the verdict is ok and
// the status is 0.
TEST(RunReport, NothingSelectedStillReportsAndSucceeds) {
    const auto run = run_demo({"no_such_test"});
    EXPECT_EQ(run.out, "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 16));
    EXPECT_EQ(run.status, 0);
}

TEST(RunReport, FailuresSectionHoldsEachCaptureAndTheNoteOnlyOnce) {
    // The names are given in reverse, yet the report runs from a to d: tests run in name order,
    // not in the order of the arguments. One thread keeps the finishing order fixed as well.
    const auto run = run_demo({"--test-threads", "1", "--exact", "d_fails_too", "c_fails", "a_passes"});
    // A block holds what the test printed followed by its panic report, as both go into the same
    // capture. The note follows c_fails, the first to fail, and is missing after d_fails_too.
    const std::string expected =
        "\nrunning 3 tests\n"
        "test a_passes ... ok\n"
        "test c_fails ... FAILED\n"
        "test d_fails_too ... FAILED\n"
        "\nfailures:\n\n"
        "---- c_fails stdout ----\n"
        "before the failure\n"
        "\nthread 'c_fails' (TID) panicked at demo\\demo_suite.cpp:10:5:\n"
        "the check failed\n  left: 1\n right: 0\n" +
        note +
        "\n"
        "---- d_fails_too stdout ----\n"
        "\nthread 'd_fails_too' (TID) panicked at demo\\demo_suite.cpp:20:9:\n"
        "another failure\n"
        "\n"
        "\nfailures:\n"
        "    c_fails\n"
        "    d_fails_too\n" +
        summary("FAILED", 1, 2, 0, 13);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 101);
}

TEST(RunReport, ManyThreadsWriteWholeLinesInFinishingOrder) {
    // The 400 ms give a_passes ample time to finish first. With several threads a test's line is
    // written in one piece when it ends, so the two cannot mix.
    const auto run = run_demo({"--test-threads", "4", "--exact", "e_slow", "a_passes"}, {{"DEMO_SLOW_MS", "400"}});
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest a_passes ... ok\ntest e_slow ... ok\n" + summary("ok", 2, 0, 0, 14));
}

TEST(RunReport, SlowTestNoticeComesOnceAndOnlyWithSeveralThreads) {
    // The notice is due after 150 ms here, though its wording still says 60 seconds. The test runs
    // for 700 ms, more than four times that, so a notice that repeated would show up twice.
    const Environment slow = {{"DEMO_SLOW_MS", "700"}, {"DEMO_NOTICE_MS", "150"}};
    const auto parallel = run_demo({"--test-threads", "2", "--exact", "e_slow", "a_passes"}, slow);
    EXPECT_EQ(parallel.out, "\nrunning 2 tests\ntest a_passes ... ok\n"
                            "test e_slow has been running for over 60 seconds\n"
                            "test e_slow ... ok\n" +
                                summary("ok", 2, 0, 0, 14));

    // With one thread the same slow test gets no notice.
    const auto serial = run_demo({"--test-threads", "1", "--exact", "e_slow"}, slow);
    EXPECT_EQ(serial.out, "\nrunning 1 test\ntest e_slow ... ok\n" + summary("ok", 1, 0, 0, 15));
}

TEST(RunReport, ExpectedFailureVerdicts) {
    // Five outcomes of a test that should fail: any failure will do, the text is found, the text
    // is missing, nothing failed, and the value raised is no string. The first two pass and the
    // others fail.
    const auto run = run_demo({"--test-threads", "1", "--exact", "i_expected_any", "j_expected_text_found",
                               "k_expected_text_missing", "l_expected_but_passed", "m_expected_non_text"});
    const std::string k_report =
        "\nthread 'k_expected_text_missing' (TID) panicked at demo\\demo_suite.cpp:10:5:\n"
        "the check failed\n  left: 1\n right: 0\n";
    const std::string m_report =
        "\nthread 'm_expected_non_text' (TID) panicked at demo\\demo_suite.cpp:13:4:\n"
        "test raised a value of type `int`\n";
    // The message and the expected text are shown quoted and escaped, so a line break appears as
    // \n and a tab as \t. That keeps each on one line and makes a difference in white space
    // visible.
    const std::string expected =
        "\nrunning 5 tests\n"
        "test i_expected_any - should panic ... ok\n"
        "test j_expected_text_found - should panic ... ok\n"
        "test k_expected_text_missing - should panic ... FAILED\n"
        "test l_expected_but_passed - should panic ... FAILED\n"
        "test m_expected_non_text - should panic ... FAILED\n"
        "\nfailures:\n\n"
        "---- k_expected_text_missing stdout ----\n"
        "before the failure\n" +
        k_report +
        "note: panic did not contain expected string\n"
        "      panic message: \"the check failed\\n  left: 1\\n right: 0\"\n"
        " expected substring: \"quote\\\" and \\\\ tab\\t\"\n"
        "---- l_expected_but_passed stdout ----\n"
        "note: test did not panic as expected at demo\\demo_suite.cpp:12:4\n"
        "---- m_expected_non_text stdout ----\n" +
        m_report +
        "note: expected panic with string value,\n found non-string value: `int`\n     expected substring: \"x\"\n"
        "\nfailures:\n"
        "    k_expected_text_missing\n"
        "    l_expected_but_passed\n"
        "    m_expected_non_text\n" +
        summary("FAILED", 2, 3, 0, 11);
    // The first failure report of the process carries the note; here that is
    // i_expected_any's, which passed and is not shown.
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 101);
}

TEST(RunReport, FailureDuringThreadShutdownTurnsSuccessIntoFailure) {
    const auto run = run_demo({"--exact", "n_fails_during_shutdown"});
    // The test had already reported success, so its block holds only the remark about that. The
    // panic report itself comes too late for the capture and is expected on standard error.
    EXPECT_EQ(run.out, "\nrunning 1 test\ntest n_fails_during_shutdown ... FAILED\n"
                       "\nfailures:\n\n"
                       "---- n_fails_during_shutdown stdout ----\n"
                       "note: panicked after reporting success\n"
                       "\nfailures:\n    n_fails_during_shutdown\n" +
                           summary("FAILED", 0, 1, 0, 15));
    EXPECT_EQ(run.err, "\nthread 'n_fails_during_shutdown' (TID) panicked at demo\\demo_suite.cpp:50:7:\nlate failure\n" +
                           note);
}

TEST(RunReport, FailureWhileFailingEndsTheProcessAfterShowingTheCapture) {
    const auto run = run_demo({"--test-threads", "1", "--exact", "o_double_failure"});
    // The process ends in the middle of the test's line: the captured text is written out where
    // the verdict would stand, and neither a failures section nor a result line follows.
    EXPECT_EQ(run.out, "\nrunning 1 test\ntest o_double_failure ... captured before the double failure\n");
    EXPECT_EQ(run.err, "\nthread 'o_double_failure' (TID) panicked at demo\\demo_suite.cpp:60:11:\n"
                       "second failure while unwinding\n" +
                           note);
    EXPECT_NE(run.status, 0);
    // 101 is the status of an ordinary failed run, so a caller can tell this end from one. The
    // exact value is left open.
    EXPECT_NE(run.status, 101);
}

TEST(RunReport, OutputOfThreadsATestStartsIsCapturedWithIt) {
    const auto run = run_demo({"--exact", "g_child_thread_output"});
    // The text of the started thread must come before the test's own panic report, inside the same
    // block. The match stops at "thread ", so the report itself is not compared here.
    EXPECT_NE(run.out.find("---- g_child_thread_output stdout ----\nfrom a thread the test started\n\nthread "),
              std::string::npos)
        << run.out;
}

TEST(RunReport, IgnoredTestShowsItsReason) {
    // The thread count comes from TEST_THREADS here instead of the option. An ignored test has its
    // own count and leaves the verdict ok.
    const auto run = run_demo({"--exact", "p_ignored_with_reason", "a_passes"}, {{"TEST_THREADS", "1"}});
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest a_passes ... ok\ntest p_ignored_with_reason ... ignored, not today\n" +
                           summary("ok", 1, 0, 1, 14));
}

TEST(RunReport, WithoutCaptureReportsGoToStandardErrorAsTheyHappen) {
    const auto run = run_demo({"--nocapture", "--test-threads", "1", "--exact", "c_fails", "b_prints_and_passes"});
    // Without capture the test's own output follows directly on "test ... ", and the verdict lands
    // on the next line. The first failures section is empty, as nothing was kept to show, but the
    // list of names still follows.
    EXPECT_EQ(run.out, "\nrunning 2 tests\n"
                       "test b_prints_and_passes ... printed by a passing test\nok\n"
                       "test c_fails ... before the failure\nFAILED\n"
                       "\nfailures:\n"
                       "\nfailures:\n    c_fails\n" +
                           summary("FAILED", 1, 1, 0, 14));
    EXPECT_EQ(run.err, "\nthread 'c_fails' (TID) panicked at demo\\demo_suite.cpp:10:5:\n"
                       "the check failed\n  left: 1\n right: 0\n" +
                           note);
}

TEST(RunReport, ShowOutputAddsTheSuccessesSection) {
    const auto run = run_demo({"--show-output", "--test-threads", "1", "--exact", "a_passes", "b_prints_and_passes"});
    // Only a test that printed something gets a block, so a_passes appears just in the list of
    // names.
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest a_passes ... ok\ntest b_prints_and_passes ... ok\n"
                       "\nsuccesses:\n\n"
                       "---- b_prints_and_passes stdout ----\nprinted by a passing test\n\n"
                       "\nsuccesses:\n    a_passes\n    b_prints_and_passes\n" +
                           summary("ok", 2, 0, 0, 14));
}

TEST(RunReport, FailFastStopsAfterTheFirstFailure) {
    // The runs here that pass `-Z unstable-options` also set TOOLCHAIN_BOOTSTRAP.
    const auto run = run_demo({"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--exact", "a_passes",
                               "c_fails", "d_fails_too"},
                              {{"TOOLCHAIN_BOOTSTRAP", "1"}});
    // The header announces 3 tests, but d_fails_too is not started after the failure. It has no
    // line and no count: 1 passed, 1 failed and 13 filtered out make 15 of the 16.
    EXPECT_EQ(run.out, "\nrunning 3 tests\ntest a_passes ... ok\ntest c_fails ... FAILED\n"
                       "\nfailures:\n\n---- c_fails stdout ----\nbefore the failure\n"
                       "\nthread 'c_fails' (TID) panicked at demo\\demo_suite.cpp:10:5:\n"
                       "the check failed\n  left: 1\n right: 0\n" +
                           note + "\n\nfailures:\n    c_fails\n" + summary("FAILED", 1, 1, 0, 13));
    EXPECT_EQ(run.status, 101);
}

TEST(RunReport, FailFastEndsTheProcessWhileOtherTestsStillRun) {
    // e_slow would sleep for 30 seconds, so it is still running when d_fails_too fails. It gets
    // neither a line nor a count, and the status is 101 all the same.
    const auto run = run_demo({"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact", "d_fails_too",
                               "e_slow"},
                              {{"TOOLCHAIN_BOOTSTRAP", "1"}, {"DEMO_SLOW_MS", "30000"}});
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest d_fails_too ... FAILED\n"
                       "\nfailures:\n\n---- d_fails_too stdout ----\n"
                       "\nthread 'd_fails_too' (TID) panicked at demo\\demo_suite.cpp:20:9:\nanother failure\n" +
                           note + "\n\nfailures:\n    d_fails_too\n" + summary("FAILED", 0, 1, 0, 14));
    EXPECT_EQ(run.status, 101);
}

TEST(RunReport, BacktraceSettingAddsATrace) {
    const auto full = run_demo({"--exact", "d_fails_too"}, {{"BACKTRACE", "full"}});
    // The frames of a trace depend on the build, so only its heading is looked for. Either setting
    // takes the place of the usual note: "full" gives no hint at all, "1" gives one that points to
    // "full".
    EXPECT_NE(full.out.find("another failure\nstack backtrace:\n"), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find("note: run with"), std::string::npos);

    const auto brief = run_demo({"--exact", "d_fails_too"}, {{"BACKTRACE", "1"}});
    EXPECT_NE(brief.out.find("note: Some details are omitted, run with `BACKTRACE=full` for a verbose backtrace.\n"),
              std::string::npos)
        << brief.out;
}

TEST(RunReport, BenchmarkOnlyModeReportsEveryTestIgnored) {
    // c_fails is selected too, and status 0 shows that it was not run.
    const auto run = run_demo({"--bench", "--test-threads", "1", "--exact", "a_passes", "c_fails"});
    EXPECT_EQ(run.out, "\nrunning 2 tests\ntest a_passes ... ignored\ntest c_fails ... ignored\n" +
                           summary("ok", 0, 0, 2, 14));
    EXPECT_EQ(run.status, 0);
}

// test_main hands its status back to main wherever no test thread is left, so
// that the program ends as it chooses; while one may still run, it ends the
// process itself (the demo then never says "returned").
TEST(RunReport, TestMainReturnsItsStatusUnlessTestsMayStillRun) {
    // One way to end the program, with what the demo should say about it.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        Environment environment;
        std::optional<int> returned;  ///< absent: the process ended inside test_main
        int status;
    };
    // A sleep of 30 seconds makes sure that e_slow is still running when the other test brings the
    // end.
    const Environment slow = {{"DEMO_SLOW_MS", "30000"}, {"TOOLCHAIN_BOOTSTRAP", "1"}};
    // Writing to /dev/full fails with "no space left", which gives an output error on demand;
    // Windows has no such device. The same error is expected to return when no test is running and
    // to end the process when e_slow is.
    const std::vector<Case> cases = {
        {"help", {"--help"}, {}, 0, 0},
        {"listing", {"--list", "a_passes"}, {}, 0, 0},
        {"passing run", {"--exact", "a_passes"}, {}, 0, 0},
        {"failing run", {"--exact", "c_fails"}, {}, 101, 101},
        {"option error", {"--frobnicate"}, {}, 101, 101},
        {"fatal setting", {}, {{"TEST_THREADS", "x"}}, 101, 101},
#ifndef _WIN32
        {"output error of a listing", {"--list", "--logfile", "/dev/full"}, {}, 101, 101},
        {"output error after the last test", {"--logfile", "/dev/full", "--exact", "a_passes"}, {}, 101, 101},
        {"output error while a test runs",
         {"--logfile", "/dev/full", "--test-threads", "2", "--exact", "a_passes", "e_slow"}, slow, std::nullopt, 101},
#endif
        {"fail fast while a test runs",
         {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact", "d_fails_too", "e_slow"}, slow,
         std::nullopt, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case is const, so the variable that makes the demo report its return is added to a
        // copy.
        Environment environment = c.environment;
        environment.emplace_back("DEMO_SHOW_RETURN", "1");
        const auto run = run_demo(c.args, environment);
        // Error messages may come before it on standard error, so the comparison starts at
        // "returned " and runs to the end. For a return of 101 it must be exactly "returned 101"
        // and a line end; where the process ended inside test_main, nothing may be found.
        const auto said = run.err.find("returned ");
        EXPECT_EQ(said == std::string::npos ? "" : run.err.substr(said),
                  c.returned ? "returned " + std::to_string(*c.returned) + "\n" : "")
            << run.err;
        // Where test_main returns, this also checks that main passes the value on as the exit
        // status.
        EXPECT_EQ(run.status, c.status);
    }
}

// Every way the process ends before the run is over hands over to the test
// program's abandon handler first, which here says "abandoned". The tests
// still running would otherwise keep what they started (the slow one sleeps
// 30 seconds here; the process must not wait for it).
struct EarlyEnd {
    const char* label;
    std::vector<std::string> args;
    Environment environment;
    // The whole of standard error, so "abandoned" must come first and only once.
    std::string err;
    // When set, `args` are those of strace, with the demo's path and options among them.
    bool needs_strace = false;
};

TEST(RunReport, EveryEarlyEndAbandonsTheRunningTestsFirst) {
    const Environment slow = {{"DEMO_SHOW_ABANDON", "1"}, {"DEMO_SLOW_MS", "30000"}, {"TOOLCHAIN_BOOTSTRAP", "1"}};
    // In the strace case, `-f` follows new threads and `-o /dev/null` keeps the trace out of the
    // standard error compared here. `when=2` lets the first clone3 call succeed and fails the
    // second with EPERM, so the first test is running when its neighbour's thread cannot be made.
    const std::vector<EarlyEnd> cases = {
        {"fail fast", {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact", "d_fails_too", "e_slow"},
         slow, "abandoned\n"},
#ifndef _WIN32
        {"output error", {"--logfile", "/dev/full", "--test-threads", "2", "--exact", "a_passes", "e_slow"}, slow,
         "abandoned\nerror: io error when listing tests: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n"},
        // The second test thread cannot be made while the first runs.
        {"fatal stop",
         {"-f", "-o", "/dev/null", "-e", "trace=clone3", "-e", "inject=clone3:error=EPERM:when=2", DEMO_SUITE,
          "--test-threads", "2", "--exact", "e_slow", "f_slow_then_fails"},
         slow,
         "abandoned\n\nthread 'main' (TID) panicked at runner/scheduler.cpp:L:C:\n"
         "failed to spawn thread to run test: Operation not permitted (os error 1)\n" + note,
         true},
#endif
        {"failure while failing", {"--test-threads", "2", "--exact", "o_double_failure", "e_slow"}, slow,
         "abandoned\n\nthread 'o_double_failure' (TID) panicked at demo\\demo_suite.cpp:60:11:\n"
         "second failure while unwinding\n" + note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without strace only this case is passed over, silently; the ones after it still run.
        if (c.needs_strace && !std::filesystem::exists("/usr/bin/strace")) {
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        const auto run = run_program(c.needs_strace ? "/usr/bin/strace" : DEMO_SUITE, c.args, c.environment);
        EXPECT_EQ(run.err, c.err);
        // Not compared with 101, because a failure while failing ends with another status.
        EXPECT_NE(run.status, 0);
        // Ten seconds leave room for a slow machine but are well below the 30 that e_slow sleeps,
        // so a process that waited for it would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}

}  // namespace
