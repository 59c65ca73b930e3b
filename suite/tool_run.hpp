#pragma once
/// Tool runs: the command a test builds, running it in the foreground or the
/// background, and what it gave.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "suite/settings.hpp"
#include "suite/test_home.hpp"
#include "suite/tool_stream.hpp"

namespace suite {

/// A new command for the tool under test, with HOME set to the home, bounded
/// by the session's limits (settings.hpp).
class ToolCommand {
public:
    explicit ToolCommand(const TestHome& home);
    ToolCommand& arg(std::string value);
    ToolCommand& env_remove(std::string name);
    ToolCommand& stdin_bytes(std::string bytes);
    const platform::ProcessSpec& spec() const noexcept { return spec_; }
    ReplayRecorder* recorder() const noexcept { return recorder_; }
    /// The session's settings, which bound the run.
    const Settings& settings() const noexcept { return *settings_; }

private:
    platform::ProcessSpec spec_;
    ReplayRecorder* recorder_ = nullptr;
    const Settings* settings_;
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
    StreamText(const ToolStream& stream, std::uint64_t excerpt_limit) noexcept
        : stream_(&stream), excerpt_limit_(excerpt_limit) {}
    bool empty() const noexcept { return stream_->empty(); }
    const ToolStream& stream() const noexcept { return *stream_; }
    /// The text as a failure message shows it (ToolStream::excerpt); a stream
    /// that cannot be read back still gives a message.
    std::string shown() const;

private:
    const ToolStream* stream_;
    std::uint64_t excerpt_limit_;
};

/// When a run started, and how.
struct RunStart {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    bool background = false;
};

/// What a tool run gave.
class ToolOutput {
public:
    ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err, std::uint64_t excerpt_limit);

    std::optional<int> status;  ///< absent when the tool ended without an exit code

    /// The exit code; -1 when there is none.
    int code() const noexcept { return status.value_or(-1); }
    StreamText stdout_text() const noexcept { return StreamText(out_, excerpt_limit_); }
    StreamText stderr_text() const noexcept { return StreamText(err_, excerpt_limit_); }

private:
    ToolStream out_;
    ToolStream err_;
    std::uint64_t excerpt_limit_;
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
// 1 MiB is kept in a file of the home's private folder (not in the home, where
// the tool could put something in its way), "tool-output-<N>.stdout" or
// ".stderr", made new, for as long as its ToolOutput lives.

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
    BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process, RunStart start,
                   ReplayRecorder* recorder, std::size_t run, const Settings& settings);
    platform::ProcessSpec spec_;
    platform::BackgroundProcess process_;
    RunStart start_;
    ReplayRecorder* recorder_;  // null once waited for, or when nothing is recorded
    std::size_t run_;
    const Settings* settings_;
    bool waited_ = false;  // or moved from
};

/// Starts the command's tool in the background; a start failure fails the test
/// with "<context>: <error>". The tool shares the suite's standard input, so a
/// command with input bytes fails the test instead of starting.
BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context,
                                     std::source_location at = std::source_location::current());

}  // namespace suite
