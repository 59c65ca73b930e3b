// NATIVE_ZORL_TOOL: the tool a run uses in place of the one fixed at build
// time. The suite is run as a child: the copy built against a tool that does
// not exist, pointed at the scripted fake; the copy built against the fake,
// pointed at a tool that does not exist; and with values it must refuse.
#include "tests/file_contents.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/absolute_path.hpp"
#include "platform/process.hpp"
#include "scratch_directory.hpp"
#include "test_source.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;
using system_expectations::windows;

namespace {

using test_files::read_file;

// Runs a built copy of the suite as a child process with NATIVE_ZORL_TOOL set, and checks its two
// output streams and exit code against the full expected text. The tests write a script for the
// fake tool where one is needed, call run_suite, and pass the report through normalised before
// comparing. The fake's log in the scratch directory is the second witness: its lines show what
// the named tool was given, and its absence shows that the fake did not run. Refused values are
// expected on standard error with exit code 101, failed tests on standard output with the same
// code. The last test asks the path predicate directly, without a child.
platform::ProcessResult run_suite(const std::string& program, std::vector<std::string> arguments,
                                  std::optional<std::string> tool, const fs::path& scratch) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.arguments = std::move(arguments);
    // Script and log both lie in the caller's scratch directory, so runs of different tests cannot
    // mix; a caller that wants the fake to follow a script writes it before this call.
    spec.environment = {
        {"NATIVE_ZORL_TOOL", std::move(tool)},
        {"FAKE_ZORL_SCRIPT", (scratch / "script").string()},
        {"FAKE_ZORL_LOG", (scratch / "log").string()},
        // The report must not depend on how the developer's shell is set up.
        {"NATIVE_ZORL_TOOL_TIMEOUT", std::nullopt},
        {"NATIVE_ZORL_KEEP_HOMES", std::nullopt},
        {"BACKTRACE", std::nullopt},
        {"TEST_THREADS", std::nullopt},
        {"TEST_NOCAPTURE", std::nullopt},
        {"TEST_SHUFFLE", std::nullopt},
        {"TEST_SHUFFLE_SEED", std::nullopt},
        {"TOOLCHAIN_BOOTSTRAP", std::nullopt},
    };
    return platform::run_process(spec);
}

// Thread ids, durations and source positions vary; nothing else may.
std::string normalised(std::string text) {
    // The source file is kept as $1 and only the numbers go: "' (4711) panicked at
    // suite/settings.cpp:12:5:" becomes "' (TID) panicked at suite/settings.cpp:L:C:". The file
    // part stops at the first colon, so a path with a drive letter would not match and would stay
    // as it is.
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at ([^:]+):[0-9]+:[0-9]+:"),
                              "' (TID) panicked at $1:L:C:");
    // Exactly two decimals are required, so "finished in 0.05s" is replaced, while a duration in
    // another format stays and fails the comparison.
    return std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
}

TEST(ToolSetting, EveryKindOfToolRunAndTheSettingsFileUseTheToolItNames) {
    const ScratchDirectory scratch;
    // A name with a backslash where the system allows one, to show that the
    // settings file turns it into a forward slash and the run keeps it.
    const fs::path tool = fs::absolute(scratch.path() / (windows ? "fake_zorl.exe" : "fake\\zorl"));
    fs::copy_file(test_programs::fake_zorl, tool);
    // A doubled backslash before n reaches the script as two characters inside a rule, whereas the
    // plain \n ends the rule's line. The three rules answer the setup, poll and deliver runs of
    // the two tests named below.
    std::ofstream(scratch.path() / "script", std::ios::binary)
        << "setup testid | snapshot | stderr READY:testid\\n | file .claude/farspan/nestary/testid/ready\n"
           "poll p2ptest --setup | stdout hello via tcp\\n\n"
           "deliver p2ptest sender | stderr SENT:p2ptest\\n\n";

    // The suite's own tool does not exist: every run below used the one named.
    const auto run = run_suite(test_programs::native_zorl_missing_tool,
                               {"--exact", "native_setup", "native_poll_and_deliver", "--test-threads", "1"},
                               tool.string(), scratch.path());

    // The report is expected to put native_poll_and_deliver first although the arguments name
    // native_setup first. The filtered count comes from this process's own registry, so it holds
    // only while this program registers the same tests as the child: with 40 registered and 2 run,
    // 38 are filtered out.
    EXPECT_EQ(normalised(run.out),
              "\nrunning 2 tests\ntest native_poll_and_deliver ... ok\ntest native_setup ... ok\n\n"
              "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; " + registered_tests(2) + " filtered out; finished in X.XXs\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);

    // The same replacement the settings file should show: on POSIX systems a tool ending in
    // fake\zorl is expected there as fake/zorl, although the file that runs keeps its backslash.
    std::string forward = tool.string();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::istringstream log(read_file(scratch.path() / "log"));
    std::vector<std::string> settings_lines;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("  .claude/settings.json")) {
            settings_lines.push_back(line);
        }
    }
    // Comparing the whole list demands exactly one settings line in the log: none, or a second
    // one, fails as surely as a wrong path.
    EXPECT_EQ(settings_lines, std::vector<std::string>{"  .claude/settings.json = {\"env\":{\"ZORL\":\"" + forward +
                                                       "\",\"LIVE\":\"" + forward + " live\"},\"hooks\":{}}"});
}

TEST(ToolSetting, AToolThatCannotBeStartedFailsTheTestInTheStartFailureForm) {
    const ScratchDirectory scratch;
    std::ofstream(scratch.path() / "script", std::ios::binary) << "";
    // The suite's own tool, the fake, exists; the one named does not.
    const auto missing = fs::absolute(scratch.path() / "no" / "such" / "zorl");

    const auto run = run_suite(test_programs::native_zorl_fake, {"--exact", "native_setup"}, missing.string(), scratch.path());

    // The parent directory of the named tool is missing too, so the missing-directory text is
    // expected; on Windows that is error 3 rather than the error 2 of a missing file.
    EXPECT_EQ(normalised(run.out),
              "\nrunning 1 test\ntest native_setup ... FAILED\n\nfailures:\n\n---- native_setup stdout ----\n\n"
              "thread 'native_setup' (TID) panicked at tests\\native_zorl.cpp:L:C:\n"
              "failed to run zorl setup testid: " +
                  system_expectations::missing_directory_error() +
                  "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n\n\n"
                  "failures:\n    native_setup\n\n"
                  "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " + registered_tests(1) + " filtered out; finished in X.XXs\n\n");
    // A failing test is reported on standard output, so standard error stays empty even though the
    // exit code is 101.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "the suite's own tool ran";
}

TEST(ToolSetting, AnEmptyOrRelativePathStopsTheRunBeforeAnyTest) {
    const ScratchDirectory scratch;
    // Which paths are absolute: settings_test.cpp and AbsolutePathsAreThoseOfTheSystemUncPathsIncluded.
    for (const std::string value : {"", "zorl"}) {
        SCOPED_TRACE("NATIVE_ZORL_TOOL=" + value);
        // No test is named, so nothing is filtered out; an empty standard output then shows that
        // the run stopped before even the "running" heading.
        const auto run = run_suite(test_programs::native_zorl_fake, {}, value, scratch.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(normalised(run.err), "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\n"
                                       "NATIVE_ZORL_TOOL is `" + value + "`, should be an absolute path.\n"
                                       "note: run with `BACKTRACE=1` environment variable to display a backtrace\n");
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "a tool ran";
    }
}

// A wrapper around the fake, as a batch file: cmd.exe would reparse arguments
// such as `a&b`, `%PATH%`, `q"x`, `^` and `!x!`, so the run stops before any test
// and says why and what to do. On POSIX systems the name means nothing special.
TEST(ToolSetting, ABatchFileToolStopsTheRunBeforeAnyTestAndSaysWhy) {
    if (!windows) {
        GTEST_SKIP() << "only Windows runs a program through cmd.exe by its name";
    }
    const ScratchDirectory scratch;
    std::ofstream(scratch.path() / "script", std::ios::binary) << "";
    std::ofstream(scratch.path() / "zorl.cmd", std::ios::binary)
        << "@\"" << test_programs::native_zorl_fake << "\" %*\r\n";
    // Only zorl.cmd is written above. The other names show that upper case does not hide the
    // extension, that .bat is refused without such a file being there, and that a trailing dot,
    // which Windows drops from file names, does not help either.
    for (const std::string name : {"zorl.cmd", "ZORL.CMD", "zorl.bat", "zorl.cmd."}) {
        const std::string value = (scratch.path() / name).string();
        SCOPED_TRACE(value);
        const auto run = run_suite(test_programs::native_zorl_fake, {}, value, scratch.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(normalised(run.err),
                  "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\n"
                  "NATIVE_ZORL_TOOL is `" + value + "`, should be a program, not a batch file: a batch file runs "
                  "through cmd.exe, which would read `&`, `%`, `^`, `!` and quotes in its arguments as commands; "
                  "name the program it runs.\n"
                  "note: run with `BACKTRACE=1` environment variable to display a backtrace\n");
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_FALSE(fs::exists(scratch.path() / "log")) << "a tool ran";
    }
}

TEST(ToolSetting, AValueThatIsNotTextStopsTheRunRatherThanFallingBackToTheBuiltInTool) {
    if (windows) {
        GTEST_SKIP() << "Windows environment values are always text";
    }
    const ScratchDirectory scratch;
    // The byte 0xFF never occurs in UTF-8, while the leading slash makes the path absolute, so
    // only the encoding can be the reason for the refusal.
    const auto run = run_suite(test_programs::native_zorl_fake, {}, "/opt/\xff/zorl", scratch.path());
    EXPECT_EQ(run.out, "");
    // Unlike the other refusals, this message does not quote the value, which has no exact form as
    // text.
    EXPECT_EQ(normalised(run.err), "\nthread 'main' (TID) panicked at suite/settings.cpp:L:C:\n"
                                   "NATIVE_ZORL_TOOL is not valid Unicode text, should be an absolute path.\n"
                                   "note: run with `BACKTRACE=1` environment variable to display a backtrace\n");
    EXPECT_EQ(run.exit_code, 101);
}

TEST(ToolSetting, AListingNeedsNoUsableTool) {
    const ScratchDirectory scratch;
    // The relative value "zorl" stops a normal run, as the test of relative paths shows; here the
    // listing must still succeed, so the setting may not be enforced before the listing is done.
    const auto run = run_suite(test_programs::native_zorl_fake, {"--list", "--exact", "native_setup"}, "zorl", scratch.path());
    EXPECT_EQ(run.out, "native_setup: test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
}

TEST(ToolSetting, AbsolutePathsAreThoseOfTheSystemUncPathsIncluded) {
    struct Case {
        const char* value;
        bool usable;
    };
    // On Windows a usable path needs a drive followed by a separator, or a server and share.
    // "\zorl\zorl.exe" depends on the current drive and "C:zorl.exe" on the current directory of
    // drive C, so both are refused. On POSIX systems the leading slash decides: backslashes after
    // it are ordinary characters, and "C:\zorl\zorl.exe" is a relative name.
    const std::vector<Case> cases =
        windows ? std::vector<Case>{{"C:\\zorl\\zorl.exe", true},
                                    {"c:/zorl/zorl.exe", true},
                                    {"\\\\server\\share\\zorl.exe", true},
                                    {"//server/share/zorl.exe", true},
                                    {"\\\\?\\C:\\zorl\\zorl.exe", true},
                                    {"C:\\Z\xc3\xb6rl\\zorl.exe", true},
                                    {"\\zorl\\zorl.exe", false},
                                    {"/zorl/zorl.exe", false},
                                    {"C:zorl.exe", false},
                                    {"C:", false},
                                    {"\\\\", false},
                                    {"zorl.exe", false}}
                : std::vector<Case>{{"/opt/zorl/bin/zorl", true},
                                    {"/opt/z\xc3\xb6rl/zorl", true},
                                    {"/opt/zorl/bin/zorl\\with\\backslashes", true},
                                    {"C:\\zorl\\zorl.exe", false},
                                    {"./zorl", false},
                                    {"zorl", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_absolute_path(c.value), c.usable) << c.value;
    }
}

}  // namespace
