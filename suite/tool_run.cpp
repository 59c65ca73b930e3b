#include "suite/tool_run.hpp"

#include <filesystem>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "suite/failure_point.hpp"
#include "suite/process_step.hpp"
#include "suite/replay_recorder.hpp"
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
    spec_.input = std::move(bytes);
    return *this;
}

ToolCommand tool_command(const TestHome& home) { return ToolCommand(home); }

ToolOutput::ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err, std::uint64_t excerpt_limit)
    : status(exit_status), out_(std::move(out)), err_(std::move(err)), excerpt_limit_(excerpt_limit) {}

std::string StreamText::shown() const {
    try {
        return stream_->excerpt(excerpt_limit_);
    } catch (const platform::IoError& error) {
        return "[the tool's output cannot be read back: " + error.diagnostic() + "]";
    }
}

namespace {
ToolOutput to_tool_output(platform::ProcessResult&& result, std::uint64_t excerpt_limit) {
    return ToolOutput(result.exit_code, ToolStream(std::move(result.out), std::move(result.out_file)),
                      ToolStream(std::move(result.err), std::move(result.err_file)), excerpt_limit);
}

// The failure of a tool run that was killed at one of the suite's limits:
//   the tool run `zorl <arguments>` <what happened> and was killed with every
//   process it started; what it wrote until then:
//   stdout: <excerpt>
//   stderr: <excerpt>
[[noreturn]] void fail_killed(const platform::ProcessSpec& spec, std::string_view what, const ToolOutput& written,
                              const std::source_location& at) {
    std::string message = "the tool run `zorl";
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

// A finished run as a ToolOutput, recorded for the replay and the reports
// first; a run that passed a limit fails the test.
ToolOutput finished_run(const platform::ProcessSpec& spec, const RunStart& start, platform::ProcessResult&& result,
                        ReplayRecorder* recorder, std::size_t run, const Settings& settings,
                        const std::source_location& at) {
    if (recorder != nullptr) {
        recorder->end_run(run, result);
    }
    std::string ending = run_ending(result);
    const bool timed_out = result.timed_out;
    const auto over_output_limit = result.over_output_limit;
    ToolOutput output = to_tool_output(std::move(result), settings.tool_output_excerpt);
    report_run(spec, start, output, std::move(ending), settings);
    if (timed_out) {
        fail_timed_out(spec, output, settings, at);
    }
    if (over_output_limit) {
        fail_over_output_limit(spec, *over_output_limit, output, settings, at);
    }
    return output;
}

/// Runs a command to its end, recorded for the replay and the reports; a
/// start failure is recorded and handed to `fail`.
template <typename Fail>
ToolOutput run_recorded(const ToolCommand& command, Fail&& fail, const std::source_location& at) {
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), false) : 0;
    const RunStart start;
    platform::ProcessResult result;
    try {
        result = platform::run_process(command.spec());
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        report_run_without_output(command.spec(), start, not_started_ending(error), command.settings());
        fail(error);
    }
    return finished_run(command.spec(), start, std::move(result), recorder, run, command.settings(), at);
}
}  // namespace

BackgroundTool::BackgroundTool(platform::ProcessSpec spec, platform::BackgroundProcess process, RunStart start,
                               ReplayRecorder* recorder, std::size_t run, const Settings& settings)
    : spec_(std::move(spec)), process_(std::move(process)), start_(start), recorder_(recorder), run_(run),
      settings_(&settings) {}

BackgroundTool::BackgroundTool(BackgroundTool&& other) noexcept
    : spec_(std::move(other.spec_)), process_(std::move(other.process_)), start_(other.start_),
      recorder_(std::exchange(other.recorder_, nullptr)), run_(other.run_), settings_(other.settings_),
      waited_(std::exchange(other.waited_, true)) {}

BackgroundTool::~BackgroundTool() {
    if (recorder_ != nullptr) {
        recorder_->run_abandoned(run_);
    }
    if (!waited_) {
        report_run_without_output(spec_, start_, std::string(abandoned_ending), *settings_);
    }
}

ToolOutput BackgroundTool::wait(std::string_view context, std::source_location at) {
    ReplayRecorder* const recorder = std::exchange(recorder_, nullptr);
    waited_ = true;
    platform::ProcessResult result;
    try {
        result = process_.wait();
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->wait_failed(run_, error);
        }
        report_run_without_output(spec_, start_, wait_failed_ending(error), *settings_);
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
    return finished_run(spec_, start_, std::move(result), recorder, run_, *settings_, at);
}

BackgroundTool start_background_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    if (command.spec().input) {
        fail_test("a tool started in the background reads the suite's own standard input; its command cannot give "
                  "input bytes",
                  at);
    }
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), true) : 0;
    const RunStart start{std::chrono::steady_clock::now(), true};
    try {
        auto process = platform::BackgroundProcess::start(command.spec());
        return BackgroundTool(command.spec(), std::move(process), start, recorder, run, command.settings());
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        report_run_without_output(command.spec(), start, not_started_ending(error), command.settings());
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    }
}

ToolOutput run_tool(const ToolCommand& command, std::string_view context, std::source_location at) {
    const auto fail = [&](const platform::IoError& error) {
        fail_test(std::string(context) + ": " + error.diagnostic(), at);
    };
    return run_recorded(command, fail, at);
}

ToolOutput run_tool_must_start(const ToolCommand& command, std::source_location at) {
    return run_recorded(command, [&](const platform::IoError& error) { fail_unexpected(error, at); }, at);
}

void run_tool_ignoring_outcome(const ToolCommand& command) noexcept {
    ReplayRecorder* const recorder = command.recorder();
    const std::size_t run = recorder != nullptr ? recorder->begin_run(command.spec(), false) : 0;
    const RunStart start;
    try {
        auto result = platform::run_process(command.spec());
        if (recorder != nullptr) {
            recorder->end_run(run, result);
        }
        std::string ending = run_ending(result);
        const Settings& settings = command.settings();
        report_run(command.spec(), start, to_tool_output(std::move(result), settings.tool_output_excerpt),
                   std::move(ending), settings);
    } catch (const platform::IoError& error) {
        if (recorder != nullptr) {
            recorder->run_not_started(run, error);
        }
        report_run_without_output(command.spec(), start, not_started_ending(error), command.settings());
    } catch (...) {
        // Clean-up runs may fail in any way.
    }
}

}  // namespace suite
