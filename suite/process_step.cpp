#include "suite/process_step.hpp"

#include <utility>

#include "runner/run/process_steps.hpp"
#include "suite/replay_sh.hpp"

namespace suite {

namespace {

// A word as a reader would type it: bare when nothing in it is special to a shell.
std::string typed(std::string_view word) {
    const bool bare = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                              "0123456789-_./:=@%+,") == std::string_view::npos;
    return bare ? std::string(word) : sh_quoted(word);
}

runner::StreamExcerpt excerpt_of(const ToolStream& stream, const Settings& settings) {
    runner::StreamExcerpt excerpt;
    excerpt.size = stream.size();
    try {
        excerpt.text = stream.excerpt(settings.tool_output_excerpt);
    } catch (const platform::IoError& error) {
        excerpt.text = "[the tool's output cannot be read back: " + error.diagnostic() + "]";
    }
    return excerpt;
}

runner::ProcessStep step_of(const platform::ProcessSpec& spec, const RunStart& start, std::string ending,
                            const Settings& settings) {
    runner::ProcessStep step = step_starting(spec, start.background);
    if (spec.input) {
        step.input = excerpt_of(ToolStream(*spec.input, {}), settings);
    }
    step.ending = std::move(ending);
    step.started = start.at;
    step.ended = runner::ProcessStep::Clock::now();
    return step;
}

}  // namespace

std::vector<std::string> environment_changes(const platform::ProcessSpec& spec) {
    std::vector<std::string> changes;
    for (const auto& [name, value] : spec.environment) {
        changes.push_back(value ? "set " + name + "=" + *value : "remove " + name);
    }
    return changes;
}

runner::ProcessStep step_starting(const platform::ProcessSpec& spec, bool background) {
    runner::ProcessStep step;
    step.command = typed_command(spec.arguments);
    step.environment = environment_changes(spec);
    step.background = background;
    step.started = runner::ProcessStep::Clock::now();
    step.ended = step.started;
    return step;
}

std::string typed_command(const std::vector<std::string>& arguments) {
    std::string command = "zorl";
    for (const auto& argument : arguments) {
        command += ' ';
        command += typed(argument);
    }
    return command;
}

std::string run_ending(const platform::ProcessResult& result) {
    if (result.exit_code) {
        return std::to_string(*result.exit_code);
    }
    if (result.timed_out) {
        return "none: killed at the suite's time limit";
    }
    if (result.over_output_limit) {
        return "none: killed when its " + std::string(platform::stream_name(*result.over_output_limit)) +
               " passed the suite's output limit";
    }
    return "none: ended without one";
}

std::string not_started_ending(const platform::IoError& error) { return "none: not started: " + error.diagnostic(); }

std::string wait_failed_ending(const platform::IoError& error) {
    return "none: waiting for it failed: " + error.diagnostic();
}

void report_run(const platform::ProcessSpec& spec, const RunStart& start, const ToolOutput& output,
                std::string ending, const Settings& settings) noexcept {
    if (!runner::process_steps_wanted()) {
        return;
    }
    try {
        runner::ProcessStep step = step_of(spec, start, std::move(ending), settings);
        step.exit_code = output.status;
        step.output = excerpt_of(output.stdout_text().stream(), settings);
        step.errors = excerpt_of(output.stderr_text().stream(), settings);
        runner::record_process_step(std::move(step));
    } catch (...) {
        // A report short of one step still tells the rest.
    }
}

void report_run_without_output(const platform::ProcessSpec& spec, const RunStart& start, std::string ending,
                               const Settings& settings) noexcept {
    if (!runner::process_steps_wanted()) {
        return;
    }
    try {
        runner::record_process_step(step_of(spec, start, std::move(ending), settings));
    } catch (...) {
        // A report short of one step still tells the rest.
    }
}

}  // namespace suite
