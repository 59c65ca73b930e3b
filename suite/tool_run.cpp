/*
 * Builds tool commands and runs them in the foreground or background, turning each result into a
 * ToolOutput or a test failure. A ToolCommand fills a process spec from the home's session; the
 * run functions make an observer, hand the spec to the platform and tell the observer how the run
 * ended. Checked foreground runs and BackgroundTool::wait meet in finished_run, which reports the
 * end before it fails a run that passed a limit. Commands and background tools only point to the
 * session's settings, which must outlive them.
 */
#include "suite/tool_run.hpp"

#include <filesystem>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "suite/failure_point.hpp"
#include "suite/session.hpp"

namespace fs = std::filesystem;

namespace suite {

ToolCommand::ToolCommand(const TestHome& home)
    : recorder_(home.recorder()), settings_(&home.session().settings()) {
    Session& session = home.session();
    spec_.program = std::string(session.tool_path());
    spec_.environment.emplace_back("HOME", home.path());
    spec_.time_limit = session.settings().tool_time_limit;
    spec_.output.limit = session.settings().tool_output_limit;
    spec_.output.folder = home.private_files();
    // The number is taken as the command is built: with 3 the stem is "tool-output-3", and
    // repeated runs of one command share it.
    spec_.output.file_stem = "tool-output-" + std::to_string(session.next_tool_run());
}

ToolCommand& ToolCommand::arg(std::string value) {
    spec_.arguments.push_back(std::move(value));
    return *this;
}

ToolCommand& ToolCommand::env_remove(std::string name) {
    spec_.environment.emplace_back(std::move(name), std::nullopt);
    return *this;
}

ToolCommand& ToolCommand::stdin_bytes(std::string bytes) {
    // Even an empty string counts as given input, so start_background_tool refuses the command
    // then too.
    spec_.input = std::move(bytes);
    return *this;
}

ToolCommand tool_command(const TestHome& home) { return ToolCommand(home); }

namespace {
// The failure of a tool run that was killed at one of the suite's limits:
//   the tool run `zorl <arguments>` <what happened> and was killed with every
//   process it started; what it wrote until then:
//   stdout: <excerpt>
//   stderr: <excerpt>
[[noreturn]] void fail_killed(const platform::ProcessSpec& spec, std::string_view what, const ToolOutput& written,
                              const std::source_location& at) {
    std::string message = "the tool run `zorl";
    // Arguments are joined with bare spaces and no quoting, so the single argument "a b" reads
    // like two.
    for (const auto& argument : spec.arguments) {
        message += ' ';
        message += argument;
    }
    message += "` ";
    message += what;
    message += " and was killed with every process it started; what it wrote until then:\nstdout: ";
    message += written.stdout_text().shown();
    message += "\nstderr: ";
    message += written.stderr_text().shown();
    fail_test(std::move(message), at);
}

[[noreturn]] void fail_timed_out(const platform::ProcessSpec& spec, const ToolOutput& written, const Settings& settings,
                                 const std::source_location& at) {
    // Gives "1 second" but "30 seconds". The run itself is bounded by tool_time_limit, so the two
    // settings must describe the same time.
    const std::uint64_t seconds = settings.tool_timeout_seconds;
    fail_killed(spec, "did not finish within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"),
                written, at);
}

[[noreturn]] void fail_over_output_limit(const platform::ProcessSpec& spec, platform::OutputStream stream,
                                         const ToolOutput& written, const Settings& settings,
                                         const std::source_location& at) {
    fail_killed(spec,
                "wrote more than " + byte_count_text(settings.tool_output_limit) + " on " +
                    std::string(platform::stream_name(stream)),
                written, at);
}

// What a finished run gave, told to its observer first; a run that passed a
// limit fails the test.
ToolOutput finished_run(const platform::ProcessSpec& spec, ToolRunObserver& observer,
                        platform::ProcessResult&& result, const Settings& settings, const std::source_location& at) {
    // Both limits are read out first, because ended takes over the result and moves its streams
    // into the output.
    const bool timed_out = result.timed_out;
    const auto over_output_limit = result.over_output_limit;
    ToolOutput output = observer.ended(std::move(result));
    // The time limit wins: a run that passed both limits is reported as timed out.
    if (timed_out) {
        fail_timed_out(spec, output, settings, at);
    }
    if (over_output_limit) {
        fail_over_output_limit(spec, *over_output_limit, output, settings, at);
    }
    return output;
}

ToolRunObserver observer_of(const ToolCommand& command, bool background) {
    return ToolRunObserver(command.spec(), background, command.recorder(), command.settings().tool_output_excerpt);
}

/// Runs a command to its end, observed; a start failure is told to the
/// observer and handed to `fail`.
template <typename Fail>
ToolOutput run_observed(const ToolCommand& command, Fail&& fail, const std::source_location& at) {
    // The observer takes the run's start time when it is made, so it has to exist before the
    // process does.
    ToolRunObserver observer = observer_of(command, false);
    platform::ProcessResult result;
    try {
        result = platform::run_process(command.spec());
    } catch (const platform::IoError& error) {
        observer.not_started(error);
        // The handler must not return: control would fall through to finished_run with an empty
        // result, as if the tool had run.
        fail(error);
    }
    return finished_run(command.spec(), observer, std::move(result), command.settings(), at);
}
}  // namespace

BackgroundTool::BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process,
                               ToolRunObserver observer, const Settings& settings)
    : spec_(std::move(spec)), process_(std::move(process)), observer_(std::move(observer)), settings_(&settings) {}

// Runs while process_ still exists, since members are destroyed after this body. Once wait has
// told an end, or this object was moved from, the observer has nobody left to tell and the call
// does nothing.
BackgroundTool::~BackgroundTool() { observer_.abandoned(); }

ToolOutput BackgroundTool::wait(std::string_view context, std::source_location at) {
    platform::ProcessResult result;
    try {
        result = process_.wait();
    } catch (const platform::IoError& error) {
        observer_.wait_failed(error);
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
    return finished_run(spec_, observer_, std::move(result), *settings_, at);
}

BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    // Checked before the observer is made, so a refused command is not recorded as a run.
    if (command.spec().input) {
        fail_test("a tool started in the background reads the suite's own standard input; its command cannot give "
                  "input bytes",
                  at);
    }
    ToolRunObserver observer = observer_of(command, true);
    try {
        auto process = platform::BackgroundProcess::start(command.spec());
        // The observer is moved only after the start has succeeded; on a start error the handler
        // below still needs it to tell the end.
        return BackgroundTool(command.spec(), std::move(process), std::move(observer), command.settings());
    } catch (const platform::IoError& error) {
        observer.not_started(error);
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
}

ToolOutput run_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    const auto fail = [&](const platform::IoError& error) {
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    };
    return run_observed(command, fail, at);
}

ToolOutput run_tool_must_start(const ToolCommand& command, std::source_location at) {
    return run_observed(command, [&](const platform::IoError& error) { fail_unexpected(error, at); }, at);
}

void run_tool_ignoring_outcome(const ToolCommand& command) noexcept {
    // The outer try takes whatever the inner one lets through, such as a failed allocation,
    // because an exception leaving a noexcept function ends the program.
    try {
        ToolRunObserver observer = observer_of(command, false);
        try {
            // Calls ended directly instead of going through finished_run, so a run killed at a
            // limit fails no test; the output is dropped.
            observer.ended(platform::run_process(command.spec()));
        } catch (const platform::IoError& error) {
            observer.not_started(error);
        }
    } catch (...) {
        // Clean-up runs may fail in any way.
    }
}

}  // namespace suite
