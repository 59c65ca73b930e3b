#include "suite/tool_run_observer.hpp"

#include <utility>

#include "suite/process_step.hpp"
#include "suite/replay_recorder.hpp"

namespace suite {

ToolRunObserver::ToolRunObserver(const platform::ProcessSpec& spec, bool background, ReplayRecorder* recorder,
                                 std::uint64_t excerpt_limit) noexcept
    : recorder_(recorder), reported_(runner::process_steps_wanted()), excerpt_limit_(excerpt_limit) {
    if (recorder_ == nullptr && !reported_) {
        return;  // nobody watches
    }
    try {
        step_ = step_starting(spec, background);
        if (reported_ && spec.input) {
            step_.input = stream_excerpt(ToolStream(*spec.input, {}), excerpt_limit_);
        }
    } catch (...) {
        // A report short of one step still tells the rest; the replay says
        // what it can of the run.
        reported_ = false;
    }
    if (recorder_ != nullptr) {
        run_ = recorder_->begin_run(spec, step_);
    }
    // The run starts after its recording: a first run's copy of the home is no part of it.
    step_.started = runner::ProcessStep::Clock::now();
}

ToolRunObserver::ToolRunObserver(ToolRunObserver&& other) noexcept
    : recorder_(std::exchange(other.recorder_, nullptr)), reported_(std::exchange(other.reported_, false)),
      run_(other.run_), step_(std::move(other.step_)), excerpt_limit_(other.excerpt_limit_) {}

ToolOutput ToolRunObserver::ended(platform::ProcessResult&& result) {
    return *tell(End::Ended, run_ending(result), &result);
}

void ToolRunObserver::not_started(const platform::IoError& error) noexcept {
    try {
        tell(End::NotStarted, not_started_ending(error), nullptr);
    } catch (...) {
        // Neither observer lets an error out; only the ending's text can fail.
    }
}

void ToolRunObserver::wait_failed(const platform::IoError& error) noexcept {
    try {
        tell(End::WaitFailed, wait_failed_ending(error), nullptr);
    } catch (...) {
        // As for not_started.
    }
}

void ToolRunObserver::abandoned() noexcept {
    try {
        tell(End::Abandoned, std::string(abandoned_ending), nullptr);
    } catch (...) {
        // As for not_started.
    }
}

std::optional<ToolOutput> ToolRunObserver::tell(End end, std::string ending, platform::ProcessResult* result) {
    // Told once: from now on neither observer hears of the run.
    ReplayRecorder* const recorder = std::exchange(recorder_, nullptr);
    const bool reported = std::exchange(reported_, false);
    if (recorder != nullptr) {
        switch (end) {
        case End::Ended:
            recorder->end_run(run_, *result, ending);
            break;
        case End::NotStarted:
            recorder->run_not_started(run_, ending);
            break;
        case End::WaitFailed:
            recorder->wait_failed(run_, ending);
            break;
        case End::Abandoned:
            recorder->run_abandoned(run_, ending);
            break;
        }
    }
    // The replay keeps the streams as the run left them; the reports read
    // them from the output.
    std::optional<ToolOutput> output;
    if (result != nullptr) {
        output.emplace(result->exit_code, ToolStream(std::move(result->out), std::move(result->out_file)),
                       ToolStream(std::move(result->err), std::move(result->err_file)), excerpt_limit_);
    }
    if (reported) {
        try {
            step_ended(step_, std::move(ending), output ? &*output : nullptr, excerpt_limit_);
            runner::record_process_step(std::move(step_));
        } catch (...) {
            // A report short of one step still tells the rest.
        }
    }
    return output;
}

}  // namespace suite
