#pragma once
/// Tool runs: the command a test builds, running it in the foreground or the
/// background, and what it gave.

#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "suite/settings.hpp"
#include "suite/test_home.hpp"
#include "suite/tool_output.hpp"
#include "suite/tool_run_observer.hpp"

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
    BackgroundTool(BackgroundTool&& other) noexcept = default;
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
    BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process, ToolRunObserver observer,
                   const Settings& settings);
    platform::ProcessSpec spec_;
    platform::BackgroundProcess process_;
    ToolRunObserver observer_;
    const Settings* settings_;
};

/// Starts the command's tool in the background; a start failure fails the test
/// with "<context>: <error>". The tool shares the suite's standard input, so a
/// command with input bytes fails the test instead of starting.
BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context,
                                     std::source_location at = std::source_location::current());

}  // namespace suite
