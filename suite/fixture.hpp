#pragma once
/// The test home fixture, tool commands and checks that every suite test uses.
/// Defined in tests/native_zorl.cpp, next to the tests.

#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace suite {

/// The tool under test, fixed when the suite is built.
std::string_view tool_path() noexcept;

/// A fresh directory under the system's temporary directory laid out as a
/// user's home with the agent host's `.claude` tree. Removed with everything in
/// it when the TestHome goes, whether the test passed or failed.
class TestHome {
public:
    explicit TestHome(std::string path);
    TestHome(TestHome&& other) noexcept;
    TestHome& operator=(TestHome&&) = delete;
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    ~TestHome();

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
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

private:
    platform::ProcessSpec spec_;
};

ToolCommand tool_command(const TestHome& home);

struct ToolOutput {
    std::optional<int> status;  ///< absent when the tool ended without an exit code
    std::string stdout_bytes;
    std::string stderr_bytes;

    /// The exit code; -1 when there is none.
    int code() const noexcept { return status.value_or(-1); }
    std::string stdout_text() const;
    std::string stderr_text() const;
};

/// Runs the command; a start failure fails the test with "<context>: <error>".
ToolOutput run_tool(const ToolCommand& command, std::string_view context,
                    std::source_location at = std::source_location::current());
/// Runs the command; a start failure fails the test in the unexpected-error form.
ToolOutput run_tool_checked(const ToolCommand& command, std::source_location at = std::source_location::current());
/// Runs the command and ignores every outcome, a start failure included.
void run_tool_ignoring_outcome(const ToolCommand& command) noexcept;

/// How long a test waits for a background tool process before killing it.
inline constexpr std::chrono::seconds background_wait_limit{30};

void check_equal(int observed, int expected, std::string_view text,
                 std::source_location at = std::source_location::current());
void check_equal(int observed, int expected, std::source_location at = std::source_location::current());
void check(bool condition, std::string_view message, std::source_location at = std::source_location::current());
void check_bare(bool condition, std::string_view expression,
                std::source_location at = std::source_location::current());

/// Stops what running tests started: kills live tool processes and removes
/// live test homes. For a process that ends while tests still run.
void abandon_running_tests() noexcept;

}  // namespace suite
