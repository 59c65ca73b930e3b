// What child processes do on every system; where systems differ, the
// expectation comes from tests/system_expectations.hpp.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "scoped_variable.hpp"
#include "tests/system_expectations.hpp"

namespace {

using platform::IoError;
using platform::ProcessResult;
using platform::run_process;
using namespace std::chrono;
namespace expected = system_expectations;

// The flood pattern of fake_child: byte i of stdout is i % 251, of stderr i % 241.
std::string pattern(std::size_t size, std::size_t modulus) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // A modulus of at most 256 fits a byte. Those that are not powers of two expose lost or
        // repeated blocks: with 251, dropping 4096 bytes shifts the pattern by 80, while with 256
        // the rest would line up again.
        bytes[i] = static_cast<char>(i % modulus);
    }
    return bytes;
}

// Turns a failure into its diagnostic text and success into "started", so a caller checks either
// with one string comparison. Only IoError is caught; another exception fails the test that
// called.
std::string start_error(const platform::ProcessSpec& spec, bool background = false) {
    try {
        if (background) {
            // The process object is a temporary and is gone at the end of this statement, so a
            // child that does start is not waited for here.
            platform::BackgroundProcess::start(spec);
        } else {
            run_process(spec);
        }
    } catch (const IoError& error) {
        return error.diagnostic();
    }
    return "started";
}

TEST(RunProcess, MissingProgramIsReportedAsStartError) {
    const std::filesystem::path directory = platform::temporary_directory();
    const struct {
        std::filesystem::path program;
        std::string error;
    } cases[] = {
        {directory / "no-such-program", expected::missing_file_error()},
        {directory / "no-such-directory" / "no-such-program", expected::missing_directory_error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        platform::ProcessSpec spec;
        spec.program = c.program.string();
        // Gives the run something to feed, so that the error seen must be that of the failed start
        // and not one from writing to a child that never existed.
        spec.input = "ignored";
        EXPECT_EQ(start_error(spec), c.error);
        // Both ways of starting must report the same error, and from start() itself rather than
        // from a later wait().
        EXPECT_EQ(start_error(spec, true), c.error);
    }
    try {
        platform::ProcessSpec spec;
        spec.program = cases[0].program.string();
        platform::BackgroundProcess::start(spec);
        FAIL() << "started";
    } catch (const IoError& error) {
        EXPECT_EQ(error.description(), expected::missing_file_description());
    }
    // Windows ends its system messages with a line break, which must not reach our texts.
    EXPECT_NE(platform::os_error_text(2).back(), '\n');
}

TEST(RunProcess, UnusableDescriptionIsReportedAsInvalidInput) {
    // The explicit length keeps the NUL and the x. Passed on as a C string the argument would be
    // cut to "0", and the child would exit as if all were well.
    auto nul_argument = fake_child({"exit", std::string("0\0x", 3)});
    EXPECT_EQ(start_error(nul_argument), R"(Error { kind: InvalidInput, message: "nul byte found in program, argument or environment" })");
    auto bad_name = fake_child({"exit", "0"});
    // A block of NAME=value strings cannot hold this name: "A=B" with the value "c" would read
    // back as A with the value "B=c".
    bad_name.environment.push_back({"A=B", "c"});
    EXPECT_EQ(start_error(bad_name),
              R"(Error { kind: InvalidInput, message: "environment variable name is empty or contains '=': \"A=B\"" })");
}

TEST(RunProcess, ReturnsExitCodeAndBothStreamsExactly) {
    struct Expected {
        // Empty when the child left no exit code of its own, as after the kill signal on POSIX.
        std::optional<int> exit_code;
        std::string out;
        std::string err;
    };
    struct Case {
        std::vector<std::string> arguments;
        Expected expected;
    };
    // Codes beyond 255 do not survive on every system: POSIX hands the parent the low 8 bits, so
    // 256 is looked up in the expectations instead of being written out here.
    std::vector<Case> cases = {
        {{"exit", "0"}, {0, "", ""}},
        {{"exit", "1"}, {1, "", ""}},
        {{"exit", "101"}, {101, "", ""}},
        {{"exit", "255"}, {255, "", ""}},
        {{"exit", "256"}, {expected::exit_code_seen(256), "", ""}},
        // An exception code, as a crashed program leaves it on Windows.
        {{"exit", "-1073741819"}, {expected::exit_code_seen(-1073741819), "", ""}},
        {{"write", "out line\n", "err\ttext", "7"}, {7, "out line\n", "err\ttext"}},
        // Bytes that are not UTF-8 come back as the child received them.
        {{"write", "a\xff\xfe" "b", "\xc3("},
         {0, expected::argument_received("a\xff\xfe" "b"), expected::argument_received("\xc3(")}},
        // No line-ending translation, and no end-of-file character.
        {{"write", "a\nb\r\n\x1a", "c\n", "7"}, {7, "a\nb\r\n\x1a", "c\n"}},
        {{"signal", "term"}, {expected::sigterm_exit_code, "", ""}},
    };
    if constexpr (!expected::windows) {
        cases.push_back({{"signal", "kill"}, {std::nullopt, "", ""}});
    }
    // A limit that is not reached changes nothing.
    for (const auto limit : {platform::no_time_limit, milliseconds(30'000)}) {
        // Run once without and once with a limit far above what these children need, so that
        // waiting with a deadline cannot change a result unnoticed.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
            auto spec = fake_child(c.arguments);
            spec.time_limit = limit;
            const ProcessResult result = run_process(spec);
            EXPECT_EQ(result.exit_code, c.expected.exit_code);
            EXPECT_EQ(result.out, c.expected.out);
            EXPECT_EQ(result.err, c.expected.err);
            EXPECT_FALSE(result.timed_out);
        }
    }
    // Each of the two bad bytes becomes one U+FFFD, three bytes in UTF-8. The result is the same
    // whether the replacement was made on the way into the child or only here.
    EXPECT_EQ(platform::lossy_utf8(run_process(fake_child({"write", "a\xff\xfe" "b", ""})).out),
              "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    // Whatever arguments are, bytes that are not UTF-8 travel through pipes untouched.
    const std::string bytes = "a\xff\xfe\r\n\x1a\xc3(\n";
    EXPECT_EQ(run_process(fake_child({"echo"}, bytes)).out, bytes);
}

TEST(RunProcess, ArgumentsArriveExactlyAsGiven) {
    // Chosen for systems where all arguments travel in one quoted command line. The backslash that
    // ends "trailing space\" would there escape the closing quote unless it is doubled, and an
    // empty argument would vanish without quotes of its own.
    const std::vector<std::string> arguments = {
        "plain", "", "two words", "tab\there", "quote\"inside", "\"quoted\"", "back\\slash", "trailing\\",
        "trailing space\\", "\\\"", "\\\\\"x", "a\\\\b c", "ünïcödé ✓", "--flag=x y",
    };
    std::vector<std::string> spec_arguments = {"args"};
    spec_arguments.insert(spec_arguments.end(), arguments.begin(), arguments.end());
    std::string expected_out;
    for (const auto& argument : arguments) {
        // The child prints one argument per line, so the empty argument must show up as an empty
        // line and a split one as two lines.
        expected_out += argument + '\n';
    }
    EXPECT_EQ(run_process(fake_child(spec_arguments)).out, expected_out);
}

TEST(RunProcess, AbsentAndEmptyInputBothEndTheInputAtOnce) {
    // The child copies its input until the end. An input left open, or our own passed on when none
    // is given, would keep it waiting.
    for (const auto& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const ProcessResult result = run_process(fake_child({"echo"}, input));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
    }
}

TEST(RunProcess, FeedsLargeInputWhileDrainingOutput) {
    // Far more than a pipe holds: writing all input before reading would deadlock.
    const std::string input = pattern(8 * 1024 * 1024 + 17, 253);
    const ProcessResult result = run_process(fake_child({"echo"}, input));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.size(), input.size());
    // A plain comparison inside EXPECT_TRUE, as EXPECT_EQ would print megabytes on failure.
    EXPECT_TRUE(result.out == input);
}

TEST(RunProcess, ChildThatClosesItsInputEarlyStillGivesStatusAndOutput) {
    // The rest of the input is dropped, not an error.
    const ProcessResult result = run_process(fake_child({"close-stdin"}, pattern(6 * 1024 * 1024, 256)));
    // The child's own status and text must come through although our write to it failed halfway.
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "closed");
    EXPECT_EQ(result.err, "");
}

TEST(RunProcess, DrainsMegabytesOnBothStreamsAtOnce) {
    // Both pipes have to be emptied together: reading one to its end first would let the other
    // fill up, and the child would stop writing to both.
    const ProcessResult result = run_process(fake_child({"flood", "8"}));
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(result.out.size(), 8u * 1024 * 1024);
    ASSERT_EQ(result.err.size(), 8u * 1024 * 1024);
    EXPECT_TRUE(result.out == pattern(result.out.size(), 251));
    EXPECT_TRUE(result.err == pattern(result.err.size(), 241));
}

// A stream past what memory may hold goes whole into its file; one past the
// limit ends the run at once, with the bytes up to the limit kept.
TEST(RunProcess, LongStreamsGoIntoFilesAndTheLimitEndsTheRun) {
    const std::filesystem::path directory = platform::temporary_directory();
    const auto folder = std::make_shared<const platform::Folder>(platform::Folder::open(directory.string()));
    // The random number keeps test runs that share the temporary directory from using each other's
    // files.
    const std::string stem = "process_test_output." + std::to_string(std::random_device{}());
    auto read_back = [](const platform::SpilledOutput& file) {
        std::string bytes;
        // The lambda appends the piece and then, through the comma, returns true.
        file.read([&](std::string_view piece) { return bytes.append(piece), true; }, 1000);
        return bytes;
    };
    {
        // The braces around this part end the life of the result, and with it that of its files,
        // before the checks below look for them.
        auto spec = fake_child({"flood", "3"});
        // Each stream is 3 MiB against 1 MiB allowed in memory, so both move to files. A file must
        // hold its stream from the first byte, and nothing may stay behind in out or err.
        spec.output.in_memory = 1024 * 1024;
        spec.output.folder = folder;
        spec.output.file_stem = stem;
        const ProcessResult result = run_process(spec);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(result.out_file.path(), folder->path_of(stem + ".stdout"));
        ASSERT_EQ(result.err_file.path(), folder->path_of(stem + ".stderr"));
        EXPECT_TRUE(read_back(result.out_file) == pattern(3u * 1024 * 1024, 251));
        EXPECT_TRUE(read_back(result.err_file) == pattern(3u * 1024 * 1024, 241));
        EXPECT_FALSE(result.over_output_limit);
    }
    EXPECT_FALSE(std::filesystem::exists(directory / (stem + ".stdout"))) << "the file goes with its result";
    EXPECT_FALSE(std::filesystem::exists(directory / (stem + ".stderr")));

    // A limit of 5'000'000 lies above the 1'048'576 bytes allowed in memory, so the stream is in a
    // file when it is cut. With 100'001 the limit comes first and no file is made.
    const struct {
        const char* which;
        platform::OutputStream stream;
        std::size_t modulus;
        std::uint64_t limit;
        std::size_t in_memory;
    } cases[] = {
        {"out", platform::OutputStream::Stdout, 251, 5'000'000, 1024 * 1024},
        {"err", platform::OutputStream::Stderr, 241, 5'000'000, 1024 * 1024},
        {"out", platform::OutputStream::Stdout, 251, 100'001, 1024 * 1024},  // never in a file
    };
    for (const bool background : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.which) + " " + std::to_string(c.limit) + (background ? " in the background" : ""));
            auto spec = fake_child({"spew", c.which});
            spec.output = {c.limit, c.in_memory, folder, stem};
            // Only a backstop. A run ended by it would take 60 seconds and fail the check for 30
            // below, besides being marked as timed out.
            spec.time_limit = seconds(60);
            const auto started = steady_clock::now();
            const ProcessResult result =
                background ? platform::BackgroundProcess::start(spec).wait() : run_process(spec);
            EXPECT_LT(steady_clock::now() - started, seconds(30));
            EXPECT_EQ(result.over_output_limit, c.stream);
            // No exit code, as the child was stopped in the middle of its writing and did not end
            // by itself.
            EXPECT_EQ(result.exit_code, std::nullopt);
            EXPECT_FALSE(result.timed_out);
            const bool out = c.stream == platform::OutputStream::Stdout;
            const platform::SpilledOutput& file = out ? result.out_file : result.err_file;
            // The kept bytes are in exactly one place: the file if there is one, otherwise the
            // string of the stream that went over.
            const std::string bytes = file.exists() ? read_back(file) : out ? result.out : result.err;
            EXPECT_EQ(file.exists(), c.limit > c.in_memory);
            // Exactly the limit, although the read that crossed it may have brought more. For
            // 100'001 the last byte kept is number 100'000, counted from 0.
            ASSERT_EQ(bytes.size(), c.limit);
            EXPECT_TRUE(bytes == pattern(bytes.size(), c.modulus));
        }
    }
}

TEST(RunProcess, AStreamThatCannotBeKeptEndsTheRunWithAnError) {
    auto spec = fake_child({"spew", "err"});
    // Small enough that the endless stream soon has to move to a file, which is the step that must
    // fail here.
    spec.output.in_memory = 1000;
    // A folder removed while it is held: nothing can be made in it any more.
    const std::filesystem::path gone =
        std::filesystem::path(platform::temporary_directory()) / ("process_test_gone." + std::to_string(std::random_device{}()));
    std::filesystem::create_directory(gone);
    // Opened before the directory is removed. In the other order open() itself would have no
    // folder to find, and the run would never be reached.
    spec.output.folder = std::make_shared<const platform::Folder>(platform::Folder::open(gone.string()));
    std::filesystem::remove(gone);
    spec.output.file_stem = "output";
    spec.time_limit = seconds(60);
    const auto started = steady_clock::now();
    try {
        run_process(spec);
        FAIL() << "ended without an error";
    } catch (const IoError& error) {
        // The kind of the system's error is kept while the description gains the name of the file.
        // The system's own words after the colon are not compared.
        EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);
        EXPECT_TRUE(error.description().starts_with("cannot keep the tool's output in " + (gone / "output").string() +
                                                    ".stderr: "))
            << error.description();
    }
    // Less than the time limit, so the error itself must have ended the child, which would
    // otherwise go on writing.
    EXPECT_LT(steady_clock::now() - started, seconds(30));
}

TEST(RunProcess, EnvironmentChangesApplyInOrderOnTopOfOurs) {
    // These three are set in our own environment, as the base that the changes in the spec are
    // applied to.
    const ScopedVariable kept("NZ_KEPT", "kept");
    const ScopedVariable gone("NZ_GONE", "gone");
    const ScopedVariable replaced("NZ_REPLACED", "old");
    auto spec = fake_child({"env", "NZ_KEPT", "NZ_GONE", "NZ_REPLACED", "NZ_ADDED", "NZ_SET_THEN_REMOVED",
                            "NZ_REMOVED_THEN_SET", "NZ_EMPTY"});
    // The last change to a name wins, so the two names that are both set and removed end
    // differently. Only a name may not contain '=': the value "new=value" arrives whole. An empty
    // value is not a removal and prints as "NZ_EMPTY=", not as "<unset>".
    spec.environment = {
        {"NZ_REPLACED", "new=value"},
        {"NZ_GONE", std::nullopt},
        {"NZ_ADDED", "added"},
        {"NZ_SET_THEN_REMOVED", "x"},
        {"NZ_SET_THEN_REMOVED", std::nullopt},
        {"NZ_REMOVED_THEN_SET", std::nullopt},
        {"NZ_REMOVED_THEN_SET", "back"},
        {"NZ_EMPTY", ""},
    };
    const ProcessResult result = run_process(spec);
    EXPECT_EQ(result.out,
              "NZ_KEPT=kept\n"
              "NZ_GONE=<unset>\n"
              "NZ_REPLACED=new=value\n"
              "NZ_ADDED=added\n"
              "NZ_SET_THEN_REMOVED=<unset>\n"
              "NZ_REMOVED_THEN_SET=back\n"
              "NZ_EMPTY=\n");
    // Our own environment is left alone.
    EXPECT_EQ(platform::environment_variable("NZ_GONE"), "gone");
    // The changes must be made to a copy for the child. Set in this process, they would show here
    // and leak into children started by other threads.
    EXPECT_EQ(platform::environment_variable("NZ_REPLACED"), "old");
    EXPECT_EQ(platform::environment_variable("NZ_ADDED"), std::nullopt);
}

TEST(RunProcess, PipesOfOneRunAreNotInheritedByChildrenOfAnother) {
    // While one thread keeps starting children that live for 20 seconds (unless
    // killed at the end), the other runs quick tools. Had a long-lived child
    // inherited a pipe end of a quick run, that run would wait for it to end.
    std::vector<platform::BackgroundProcess> sleepers;
    // Only this thread touches the vector until the join below, so it needs no lock.
    std::thread starter([&sleepers] {
        for (int i = 0; i < expected::many_processes; ++i) {
            sleepers.push_back(platform::BackgroundProcess::start(fake_child({"sleep", "20000"})));
            // Spreads the starts over the time of the quick runs, so that many of them fall
            // between the making of a run's pipes and the start of its child.
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    auto slowest = steady_clock::duration::zero();
    for (int i = 0; i < expected::many_processes; ++i) {
        const auto start = steady_clock::now();
        const ProcessResult result = run_process(fake_child({"echo"}, "ping"));
        // The longest round counts, not the average: a single inherited pipe end would delay one
        // run only.
        slowest = std::max(slowest, steady_clock::now() - start);
        EXPECT_EQ(result.out, "ping");
    }
    starter.join();
    EXPECT_LT(slowest, expected::slowest_quick_run);  // slow machines included
    sleepers.clear();  // killed and reaped
}

TEST(RunProcess, ChildrenLeftNoZombies) {
    run_process(fake_child({"exit", "0"}));
    // The child must be reaped by the time run_process() returns; nothing later would collect it.
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcessTimeLimit, HangIsKilledAtTheLimitWithWhatItWroteSoFar) {
    // Three states at the moment of the limit: output already written, no output at all, and input
    // still waiting to be written.
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        std::string out;
        std::string err;
    } cases[] = {
        {{"hang", "partial\n", "half an error"}, std::nullopt, "partial\n", "half an error"},
        {{"sleep"}, std::nullopt, "", ""},
        // Our feeding is blocked on a full pipe when the limit comes.
        {{"ignore-stdin"}, pattern(4 * 1024 * 1024, 256), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto spec = fake_child(c.arguments, c.input);
        // Long enough for the child to have written its piece even under a
        // tracer, a sanitizer or emulation on a busy machine.
        spec.time_limit = milliseconds(1500);
        const auto start = steady_clock::now();
        const ProcessResult result = run_process(spec);
        const auto took = steady_clock::now() - start;
        EXPECT_TRUE(result.timed_out);
        // A run ended by its limit reports no exit code, so a caller has to look at timed_out to
        // tell it from a tool that was killed by other means.
        EXPECT_EQ(result.exit_code, std::nullopt);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // The lower bound rules out a kill before the limit. The upper one leaves 5 seconds for
        // killing and collecting on a slow machine.
        EXPECT_GE(took, milliseconds(1500));
        EXPECT_LT(took, milliseconds(6500));
    }
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcessTimeLimit, KillsEverythingTheToolStarted) {
    // The tool starts a process of its own, prints that one's id and hangs. Killing the tool alone
    // would leave the grandchild running.
    auto spec = fake_child({"daemon-hang"});
    spec.time_limit = milliseconds(1500);  // time to start the grandchild and name it
    const ProcessResult result = run_process(spec);
    EXPECT_TRUE(result.timed_out);
    const ProcessId grandchild = pid_in(result.out);
    // Stops here if no id was printed: 0 names no grandchild, and asking whether it has ended
    // would prove nothing.
    ASSERT_GT(grandchild, ProcessId{0}) << result.out;
    EXPECT_TRUE(ended(grandchild));
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcess, DaemonisingToolEndsWithinTheGraceWithItsExitCode) {
    // No limit: the grace alone ends the run.
    const auto start = steady_clock::now();
    // The tool exits with 9 at once, but its grandchild still holds the output pipes, so their end
    // never comes and waiting for it alone would hang.
    const ProcessResult result = run_process(fake_child({"daemon", "9"}));
    const auto took = steady_clock::now() - start;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_EQ(result.err, "");
    const ProcessId grandchild = pid_in(result.out);
    ASSERT_GT(grandchild, ProcessId{0}) << result.out;
    EXPECT_EQ(result.out, std::to_string(grandchild) + "\n");
    // Not sooner than the grace, which gives late output its chance, and later only by what
    // starting a process may take. The exit code is still the tool's own 9, although what it left
    // behind is killed.
    EXPECT_GE(took, platform::orphan_output_grace);
    EXPECT_LT(took, platform::orphan_output_grace + expected::process_start_allowance);
    EXPECT_TRUE(ended(grandchild));
    EXPECT_TRUE(no_children_left());
}

TEST(RunProcess, WellBehavedToolDoesNotWaitForTheGrace) {
    if (!expected::quick_process_start) {
        GTEST_SKIP() << "starting a process takes about as long as the grace here";
    }
    for (int i = 0; i < 3; ++i) {
        const auto start = steady_clock::now();
        EXPECT_EQ(run_process(fake_child({"write", "x", "y"})).out, "x");
        // When the tool exits with nothing left behind, both pipes end with it and the run must
        // return then. Always sitting out the grace would pass the other tests but fail here.
        EXPECT_LT(steady_clock::now() - start, platform::orphan_output_grace);
    }
}

TEST(KillLiveChildren, KillsEveryChildWithAllItStartedAndRefusesEveryLaterOne) {
    // The registry is closed for good afterwards, so this runs in a child process of its own.
    EXPECT_EXIT(
        {
            // Ends without unwinding: what needs cleaning up goes first.
            const bool all_killed = [] {
                // Brings the grandchild's id out while the run is still going on: the output that
                // also holds it is only available once run_process() has returned.
                PidFile pid_file;
                auto background = platform::BackgroundProcess::start(fake_child({"sleep"}));
                ProcessResult foreground;
                // On a thread of its own because run_process() blocks until the kill below ends
                // its child.
                std::thread runner([&] { foreground = run_process(fake_child({"daemon-hang", pid_file.path()})); });
                // Read before the kill, so that the grandchild is known to exist by then. An id of
                // 0 fails the check further down.
                const ProcessId grandchild = pid_file.read();
                platform::kill_live_children();
                // The thread writes foreground, so it must have ended before the result is looked
                // at.
                runner.join();
                const auto waited = background.wait();
                // No child starts any more.
                bool later_refused = false;
                try {
                    run_process(fake_child({"sleep"}));
                } catch (const platform::IoError& error) {
                    // Refused with the kind Interrupted, which sets it apart from a program that
                    // is missing or cannot be started.
                    later_refused = error.kind() == platform::ErrorKind::Interrupted;
                }
                const auto killed_code = expected::killed_child_exit_code;
                // The id in the captured output must match the one from the file: what the tool
                // wrote before it was killed is kept. Neither run may count as timed out, and both
                // carry the exit code of a killed child, unlike a run ended by its limit, which
                // has none.
                const bool killed = grandchild != 0 && pid_in(foreground.out) == grandchild && ended(grandchild) &&
                                    !foreground.timed_out && !waited.timed_out && later_refused &&
                                    foreground.exit_code == killed_code && waited.exit_code == killed_code;
                // The parent test sees only the exit status, so the details go to stderr, which a
                // failing death test shows. The empty pattern of EXPECT_EXIT accepts whatever is
                // printed.
                std::fprintf(stderr, "grandchild %lu in output \"%s\", killed: %d, no children left: %d\n",
                             static_cast<unsigned long>(grandchild), foreground.out.c_str(), killed, no_children_left());
                return killed && no_children_left();
            }();
            std::exit(all_killed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
