#pragma once
/// The test home fixture, tool commands and checks that every suite test uses.
/// Each check and tool run takes the position of its call, where a failure is
/// reported: the test source's line and column.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "suite/tool_stream.hpp"

namespace suite {

class ReplayRecorder;

/// The tool under test: NATIVE_ZORL_TOOL when set, else the path fixed when
/// the suite is built.
std::string_view tool_path() noexcept;

/// A fresh directory under the system's temporary directory laid out as a
/// user's home with the agent host's `.claude` tree. Removed with everything in
/// it when the TestHome goes, whether the test passed or failed, unless
/// NATIVE_ZORL_KEEP_HOMES keeps it (settings.hpp): a home that may be kept
/// records the replay of its test's tool runs (replay.hpp).
///
/// While the process ends early the homes are closed: no new home is made, and
/// abandon_running_tests removes the ones that exist, except those kept.
class TestHome {
public:
    TestHome(TestHome&& other) noexcept;
    TestHome& operator=(TestHome&&) = delete;
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    ~TestHome();

    const std::string& path() const noexcept { return path_; }
    /// The home's replay; null when no home is kept.
    ReplayRecorder* recorder() const noexcept { return recorder_.get(); }

private:
    friend TestHome make_test_home(std::source_location at);
    TestHome(std::string path, std::string test);
    std::string path_;
    std::string test_;
    std::unique_ptr<ReplayRecorder> recorder_;
    int unwinding_at_creation_ = 0;
};

TestHome make_test_home(std::source_location at = std::source_location::current());

/// The `settings.json` content for a tool path.
std::string settings_json(std::string_view tool);

class ToolCommand {
public:
    explicit ToolCommand(const TestHome& home);
    ToolCommand& arg(std::string value);
    ToolCommand& env_remove(std::string name);
    ToolCommand& stdin_bytes(std::string bytes);
    const platform::ProcessSpec& spec() const noexcept { return spec_; }
    ReplayRecorder* recorder() const noexcept { return recorder_; }

private:
    platform::ProcessSpec spec_;
    ReplayRecorder* recorder_ = nullptr;
};

ToolCommand tool_command(const TestHome& home);

/// The text of a captured stream: its bytes decoded as UTF-8, every invalid
/// sequence replaced by U+FFFD. A view of the ToolOutput it came from, which
/// must outlive it. Joined to a check's text with `+`, it gives a message that
/// is only built when the check fails: a stream can be large, and a passing
/// check copies none of it. A message shows at most NATIVE_ZORL_TOOL_OUTPUT_EXCERPT
/// bytes of the text (ToolStream::excerpt).
class StreamText {
public:
    explicit StreamText(const ToolStream& stream) noexcept : stream_(&stream) {}
    bool empty() const noexcept { return stream_->empty(); }
    const ToolStream& stream() const noexcept { return *stream_; }

private:
    const ToolStream* stream_;
};

/// Whether the text holds `literal` anywhere: a case-sensitive search of the
/// whole stream. A long stream kept in a file that cannot be read back fails
/// the test in the unexpected-error form.
bool contains(StreamText text, std::string_view literal,
              std::source_location at = std::source_location::current());

/// A check's text followed directly by a stream's text, joined when needed.
class CheckMessage {
public:
    CheckMessage(std::string head, StreamText tail) noexcept : head_(std::move(head)), tail_(tail) {}
    /// The whole message, the stream's text as an excerpt.
    std::string build() &&;

private:
    std::string head_;
    StreamText tail_;
};

inline CheckMessage operator+(std::string head, StreamText tail) { return {std::move(head), tail}; }

/// What a tool run gave.
class ToolOutput {
public:
    ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err);

    std::optional<int> status;  ///< absent when the tool ended without an exit code

    /// The exit code; -1 when there is none.
    int code() const noexcept { return status.value_or(-1); }
    StreamText stdout_text() const noexcept { return StreamText(out_); }
    StreamText stderr_text() const noexcept { return StreamText(err_); }

private:
    ToolStream out_;
    ToolStream err_;
};

// Every tool run, in the foreground or the background, is bounded by the
// suite's tool time limit (settings.hpp). Past it the tool is killed with every
// process it started and the test fails with
//   the tool run `zorl <arguments>` did not finish within <N> seconds and was
//   killed with every process it started; what it wrote until then:
//   stdout: <text>
//   stderr: <text>
// (one line up to "until then:"). Each output stream is bounded by the suite's
// output limit the same way; a stream that passes it fails the test with
//   the tool run `zorl <arguments>` wrote more than <limit> on <stdout|stderr>
//   and was killed with every process it started; what it wrote until then:
//   stdout: <text>
//   stderr: <text>
// Each <text> is an excerpt (ToolStream::excerpt). A stream longer than
// 1 MiB is kept in a file of the test home, "tool-output-<N>.stdout" or
// ".stderr", for as long as its ToolOutput lives.

/// Runs the command; a start failure fails the test with "<context>: <error>".
ToolOutput run_tool(const ToolCommand& command, std::string_view context,
                    std::source_location at = std::source_location::current());
/// Runs the command; a start failure fails the test in the unexpected-error
/// form. Like run_tool, it checks nothing of what the tool gave.
ToolOutput run_tool_must_start(const ToolCommand& command, std::source_location at = std::source_location::current());
/// Runs the command and ignores every outcome, a start failure and a time-out included.
void run_tool_ignoring_outcome(const ToolCommand& command) noexcept;

/// A tool process started without waiting; killed with everything it started
/// if the test ends before waiting for it.
class BackgroundTool {
public:
    BackgroundTool(BackgroundTool&& other) noexcept;
    BackgroundTool& operator=(BackgroundTool&&) = delete;
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;
    ~BackgroundTool();

    /// Waits for the tool to end; a failure to wait fails the test with
    /// "<context>: <error>".
    ToolOutput wait(std::string_view context, std::source_location at = std::source_location::current());

private:
    friend BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context,
                                                std::source_location at);
    BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process, ReplayRecorder* recorder,
                   std::size_t run);
    platform::ProcessSpec spec_;
    platform::BackgroundProcess process_;
    ReplayRecorder* recorder_;  // null once waited for, or when nothing is recorded
    std::size_t run_;
};

/// Starts the command's tool in the background; a start failure fails the test
/// with "<context>: <error>". The tool shares the suite's standard input, so a
/// command with input bytes fails the test instead of starting.
BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context,
                                     std::source_location at = std::source_location::current());

/// Writes a file with exactly these bytes, replacing one that exists; a failure
/// fails the test in the unexpected-error form.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::source_location at = std::source_location::current());
/// Creates a directory with every missing parent; a failure fails the test in
/// the unexpected-error form.
void make_directories(const std::filesystem::path& path, std::source_location at = std::source_location::current());

void check_equal(int observed, int expected, std::string_view text,
                 std::source_location at = std::source_location::current());
void check_equal(int observed, int expected, std::source_location at = std::source_location::current());
void check(bool condition, std::string message, std::source_location at = std::source_location::current());
void check(bool condition, CheckMessage message, std::source_location at = std::source_location::current());
void check_bare(bool condition, std::string_view expression,
                std::source_location at = std::source_location::current());

/// Pauses the test's thread; a replay of the home pauses as long.
void pause(const TestHome& home, std::chrono::milliseconds duration);

/// For a process that ends while tests may still run: closes the test homes
/// (no new one is made) and the tool processes (a new one is killed at once),
/// kills every running tool with everything it started and removes every live
/// home that is not kept (under `failed`, a home is kept once its test has
/// failed; a test still running has not); a home that cannot be removed is
/// named in a warning on standard error, and the kept homes as by
/// report_kept_homes. Callable from any thread and any number of times: the
/// first call does the work, later ones wait until it is done.
void abandon_running_tests() noexcept;

/// True once the run is being abandoned: the homes of running tests are going.
bool run_is_abandoned() noexcept;

/// Names on standard error each home kept and not named yet, one a line:
///   kept the home of <test>: <path>
/// Called after the run's report, and by abandon_running_tests.
void report_kept_homes() noexcept;

}  // namespace suite
