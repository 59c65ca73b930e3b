/*
 * Builds the record of one tool run for the reports. step_starting fills in what is known as the
 * run begins, and step_ended later completes the same step in place, with its ending text taken
 * from run_ending or, for a run without a result, from one of the functions after it.
 */
#include "suite/process_step.hpp"

#include <utility>

#include "suite/sh_quoting.hpp"

namespace suite {

runner::ProcessStep step_starting(const platform::ProcessSpec& spec, bool background) {
    runner::ProcessStep step;
    for (const auto& [name, value] : spec.environment) {
        step.environment.push_back(value ? "set " + name + "=" + *value : "remove " + name);
    }
    step.command = "zorl";
    for (const auto& argument : spec.arguments) {
        step.command += ' ';
        step.command += typed_word(argument);
    }
    step.background = background;
    step.started = runner::ProcessStep::Clock::now();
    // Until step_ended sets the real end, the step has a length of zero.
    step.ended = step.started;
    return step;
}

runner::StreamExcerpt stream_excerpt(const ToolStream& stream, std::uint64_t limit) {
    runner::StreamExcerpt excerpt;
    excerpt.size = stream.size();
    try {
        excerpt.text = stream.excerpt(limit);
    } catch (const platform::IoError& error) {
        // A read error becomes the excerpt's text, so it does not stop the report; the size set
        // above stays.
        excerpt.text = "[the tool's output cannot be read back: " + error.diagnostic() + "]";
    }
    return excerpt;
}

void step_ended(runner::ProcessStep& step, std::string ending, const ToolOutput* output, std::uint64_t limit) {
    step.ending = std::move(ending);
    step.ended = runner::ProcessStep::Clock::now();
    // Without output, the exit code and both excerpts keep the values they had.
    if (output != nullptr) {
        step.exit_code = output->status;
        step.output = stream_excerpt(output->stdout_text().stream(), limit);
        step.errors = stream_excerpt(output->stderr_text().stream(), limit);
    }
}

std::string run_ending(const platform::ProcessResult& result) {
    // The exit code is looked at first: a run that has one is described by it, whatever the other
    // fields say.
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

}  // namespace suite
