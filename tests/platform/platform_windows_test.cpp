// The platform layer on Windows: what differs from other systems (error codes
// and texts, exit codes, command-line quoting, environment names, jobs and time
// limits, terminals behind pipes).
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/system.hpp"
#include "platform/windows.hpp"

namespace {

using platform::IoError;
using platform::ProcessResult;
using platform::run_process;
using namespace std::chrono;

platform::ProcessSpec limited(std::vector<std::string> arguments, milliseconds limit) {
    auto spec = fake_child(std::move(arguments));
    spec.time_limit = limit;
    return spec;
}

std::string pattern(std::size_t size, std::size_t modulus) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % modulus);
    }
    return bytes;
}

std::string start_error(const platform::ProcessSpec& spec, bool background) {
    try {
        if (background) {
            platform::BackgroundProcess::start(spec);
        } else {
            run_process(spec);
        }
    } catch (const IoError& error) {
        return error.diagnostic();
    }
    return "started";
}

TEST(RunProcessWindows, MissingProgramGivesTheSystemsCodeAndText) {
    const std::string directory = platform::temporary_directory();
    const struct {
        std::string program;
        int code;
    } cases[] = {
        {directory + "\\no-such-program.exe", 2},
        {directory + "\\no-such-directory\\zorl.exe", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The message is the system's own text, whatever its language.
        const std::string expected = "Os { code: " + std::to_string(c.code) +
                                     ", kind: NotFound, message: " + platform::quoted(platform::os_error_text(c.code)) +
                                     " }";
        platform::ProcessSpec spec;
        spec.program = c.program;
        spec.input = "ignored";
        EXPECT_EQ(start_error(spec, false), expected);
        EXPECT_EQ(start_error(spec, true), expected);
    }
    EXPECT_NE(platform::os_error_text(2).back(), '\n');
}

TEST(RunProcessWindows, ReturnsEveryExitCodeAndBothStreamsExactly) {
    const struct {
        std::vector<std::string> arguments;
        ProcessResult expected;
    } cases[] = {
        {{"exit", "0"}, {0, "", ""}},
        {{"exit", "101"}, {101, "", ""}},
        {{"exit", "256"}, {256, "", ""}},
        // An exception code, as a crashed program leaves it.
        {{"exit", "-1073741819"}, {-1073741819, "", ""}},
        // No line-ending translation, and no end-of-file character.
        {{"write", "a\nb\r\n\x1a", "c\n", "7"}, {7, "a\nb\r\n\x1a", "c\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ProcessResult result = run_process(fake_child(c.arguments));
        EXPECT_EQ(result.exit_code, c.expected.exit_code);
        EXPECT_EQ(result.out, c.expected.out);
        EXPECT_EQ(result.err, c.expected.err);
    }
    // A command line is UTF-16 text; bytes that are not UTF-8 travel through pipes untouched.
    const std::string bytes = "a\xff\xfe\r\n\x1a\xc3(\n";
    EXPECT_EQ(run_process(fake_child({"echo"}, bytes)).out, bytes);
}

TEST(RunProcessWindows, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> arguments = {
        "plain", "", "two words", "tab\there", "quote\"inside", "\"quoted\"", "back\\slash", "trailing\\",
        "trailing space\\", "\\\"", "\\\\\"x", "a\\\\b c", "ünïcödé ✓", "--flag=x y",
    };
    std::vector<std::string> spec_arguments = {"args"};
    spec_arguments.insert(spec_arguments.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const auto& argument : arguments) {
        expected += argument + '\n';
    }
    EXPECT_EQ(run_process(fake_child(spec_arguments)).out, expected);
}

TEST(RunProcessWindows, FeedsAndDrainsMegabytesBothWays) {
    const std::string input = pattern(8 * 1024 * 1024 + 17, 253);
    const ProcessResult echoed = run_process(fake_child({"echo"}, input));
    EXPECT_EQ(echoed.exit_code, 0);
    EXPECT_TRUE(echoed.out == input);

    const ProcessResult flood = run_process(fake_child({"flood", "8"}));
    ASSERT_EQ(flood.out.size(), 8u * 1024 * 1024);
    ASSERT_EQ(flood.err.size(), 8u * 1024 * 1024);
    EXPECT_TRUE(flood.out == pattern(flood.out.size(), 251));
    EXPECT_TRUE(flood.err == pattern(flood.err.size(), 241));

    // A child that stops reading: the rest of the input is dropped, not an error.
    const ProcessResult closed = run_process(fake_child({"close-stdin"}, pattern(6 * 1024 * 1024, 256)));
    EXPECT_EQ(closed.exit_code, 3);
    EXPECT_EQ(closed.out, "closed");
}

TEST(RunProcessWindows, EnvironmentChangesIgnoreTheCaseOfNames) {
    SetEnvironmentVariableW(L"NZ_Kept", L"kept");
    SetEnvironmentVariableW(L"NZ_Gone", L"gone");
    SetEnvironmentVariableW(L"NZ_Replaced", L"old");
    auto spec = fake_child({"env", "NZ_KEPT", "NZ_GONE", "NZ_REPLACED", "NZ_ADDED", "NZ_REMOVED_THEN_SET", "HOME"});
    spec.environment = {
        {"nz_replaced", "new=value"},
        {"NZ_GONE", std::nullopt},
        {"NZ_ADDED", "added"},
        {"NZ_REMOVED_THEN_SET", std::nullopt},
        {"nz_removed_then_set", "back"},
        {"HOME", "C:\\Users\\x\\.tmpAbC123"},
    };
    EXPECT_EQ(run_process(spec).out,
              "NZ_KEPT=kept\n"
              "NZ_GONE=<unset>\n"
              "NZ_REPLACED=new=value\n"
              "NZ_ADDED=added\n"
              "NZ_REMOVED_THEN_SET=back\n"
              "HOME=C:\\Users\\x\\.tmpAbC123\n");
    // Our own environment is left alone.
    EXPECT_EQ(platform::environment_variable("NZ_GONE"), "gone");
    EXPECT_EQ(platform::environment_variable("NZ_ADDED"), std::nullopt);
    SetEnvironmentVariableW(L"NZ_Kept", nullptr);
    SetEnvironmentVariableW(L"NZ_Gone", nullptr);
    SetEnvironmentVariableW(L"NZ_Replaced", nullptr);
}

TEST(RunProcessWindows, PipesOfOneRunAreNotInheritedByChildrenOfAnother) {
    using namespace std::chrono;
    std::vector<platform::BackgroundProcess> sleepers;
    std::thread starter([&sleepers] {
        for (int i = 0; i < 10; ++i) {
            sleepers.push_back(platform::BackgroundProcess::start(fake_child({"sleep", "20000"})));
        }
    });
    auto slowest = steady_clock::duration::zero();
    for (int i = 0; i < 10; ++i) {
        const auto start = steady_clock::now();
        EXPECT_EQ(run_process(fake_child({"echo"}, "ping")).out, "ping");
        slowest = std::max(slowest, steady_clock::now() - start);
    }
    starter.join();
    EXPECT_LT(duration_cast<milliseconds>(slowest).count(), 10000);
    sleepers.clear();  // killed
}

TEST(BackgroundProcessWindows, WaitReturnsStatusAndOutput) {
    auto process = platform::BackgroundProcess::start(fake_child({"write", "out", "err", "5"}));
    const auto result = process.wait();
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.out, "out");
    EXPECT_EQ(result.err, "err");
    EXPECT_FALSE(result.timed_out);
}

TEST(TimeLimitWindows, HangIsKilledAtTheLimitWithWhatItWroteSoFar) {
    const auto start = steady_clock::now();
    const ProcessResult result = run_process(limited({"hang", "partial\n", "half an error"}, milliseconds(1000)));
    const auto took = steady_clock::now() - start;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.out, "partial\n");
    EXPECT_EQ(result.err, "half an error");
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, seconds(5));
}

TEST(TimeLimitWindows, KillsTheWholeJob) {
    // Foreground and background alike; the limit leaves the child time to
    // start its own child under emulation.
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        const auto spec = limited({"daemon-hang"}, milliseconds(1500));
        const ProcessResult result =
            background ? platform::BackgroundProcess::start(spec).wait() : run_process(spec);
        EXPECT_TRUE(result.timed_out);
        const ProcessId grandchild = pid_in(result.out);
        ASSERT_NE(grandchild, 0u) << result.out;
        EXPECT_TRUE(ended(grandchild));
    }
    EXPECT_TRUE(no_children_left());
}

TEST(TimeLimitWindows, BackgroundLimitCountsFromTheStart) {
    const auto start = steady_clock::now();
    auto process = platform::BackgroundProcess::start(limited({"sleep"}, milliseconds(1500)));
    std::this_thread::sleep_for(milliseconds(1200));
    const auto result = process.wait();
    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
}

TEST(TimeLimitWindows, DaemonisingChildEndsWithinTheGraceWithItsExitCode) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        const auto spec = fake_child({"daemon", "9"});
        const auto start = steady_clock::now();
        const ProcessResult result =
            background ? platform::BackgroundProcess::start(spec).wait() : run_process(spec);
        EXPECT_LT(steady_clock::now() - start, platform::orphan_output_grace + seconds(5));
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 9);
        const ProcessId grandchild = pid_in(result.out);
        ASSERT_NE(grandchild, 0u) << result.out;
        EXPECT_TRUE(ended(grandchild));
    }
}

TEST(KillLiveChildrenWindows, KillsEveryJobAndEveryLaterChild) {
    // The registry is closed for good afterwards, so this runs in a process of its own.
    EXPECT_EXIT(
        {
            // Ends without unwinding: what needs cleaning up goes first.
            const bool all_killed = [] {
                PidFile pid_file;
                auto background = platform::BackgroundProcess::start(fake_child({"sleep"}));
                ProcessResult foreground;
                std::thread runner([&] { foreground = run_process(fake_child({"daemon-hang", pid_file.path()})); });
                const ProcessId grandchild = pid_file.read();
                platform::kill_live_children();
                runner.join();
                const auto waited = background.wait();
                const auto later = run_process(fake_child({"sleep"}));
                const bool killed = grandchild != 0 && pid_in(foreground.out) == grandchild && ended(grandchild) &&
                                    !foreground.timed_out && !waited.timed_out && !later.timed_out;
                std::fprintf(stderr, "grandchild %lu in output \"%s\", killed: %d, no children left: %d\n",
                             static_cast<unsigned long>(grandchild), foreground.out.c_str(), killed, no_children_left());
                return killed && no_children_left();
            }();
            std::exit(all_killed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StdoutIsTerminalWindows, RecognisesTheEmulatorsPseudoTerminalPipes) {
    const struct {
        const wchar_t* name;
        bool terminal;
    } cases[] = {
        {L"msys-1888ae32e00d56aa-pty0-to-master", true},
        {L"cygwin-e022582115c10879-pty12-from-master", true},
        {L"msys-1888ae32e00d56aa-ptyx-to-master", false},
        {L"msys-1888ae32e00d56aa-pty0", false},
        {L"other-1888ae32e00d56aa-pty0-to-master", false},
    };
    const HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE);
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::from_wide(c.name).value_or("?"));
        const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + c.name;
        const platform::Handle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                                       4096, 0, nullptr));
        ASSERT_TRUE(server.is_open());
        const platform::Handle client(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(client.is_open());
        SetStdHandle(STD_OUTPUT_HANDLE, client.get());
        const bool terminal = platform::stdout_is_terminal();
        SetStdHandle(STD_OUTPUT_HANDLE, own);
        EXPECT_EQ(terminal, c.terminal);
    }
}

}  // namespace
