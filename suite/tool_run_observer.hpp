#pragma once
/// What watches a tool run: the replay (replay_recorder.hpp) and the runner's
/// reports (process_step.hpp). A run tells its observer once as it starts and
/// once as it ends, however it ends; the observer hands each event on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "runner/running/process_steps.hpp"
#include "suite/tool_output.hpp"

namespace suite {

class ReplayRecorder;

class ToolRunObserver {
public:
    /// The run of `spec` starts now; `recorder` is null when nothing is
    /// recorded. `excerpt_limit` bounds the excerpts the reports show
    /// (Settings::tool_output_excerpt).
    ToolRunObserver(const platform::ProcessSpec& spec, bool background, ReplayRecorder* recorder,
                    std::uint64_t excerpt_limit) noexcept;
    /// The run's observer from now on; the one moved from tells nothing more.
    ToolRunObserver(ToolRunObserver&& other) noexcept;
    ToolRunObserver& operator=(ToolRunObserver&&) = delete;
    ToolRunObserver(const ToolRunObserver&) = delete;
    ToolRunObserver& operator=(const ToolRunObserver&) = delete;
    ~ToolRunObserver() = default;

    /// The run ended (a background run: the test waited for it); gives what
    /// it wrote.
    ToolOutput ended(platform::ProcessResult&& result);
    void not_started(const platform::IoError& error) noexcept;
    /// The test waited for a background run, and waiting failed.
    void wait_failed(const platform::IoError& error) noexcept;
    /// The test ended before waiting for a background run, and the suite
    /// killed it; nothing when the run's end was told already.
    void abandoned() noexcept;

private:
    enum class End { Ended, NotStarted, WaitFailed, Abandoned };
    // Hands the run's end to each observer in turn; `ending` as run_ending
    // says it. A run that ended gives `result`, which becomes its output.
    std::optional<ToolOutput> tell(End end, std::string ending, platform::ProcessResult* result);

    // Each observer, until the run's end is told (or the observer is moved
    // from): the replay, null when nothing is recorded, and whether the
    // reports ask for steps.
    ReplayRecorder* recorder_;
    bool reported_;
    std::size_t run_ = 0;  // the replay's index of the run
    runner::ProcessStep step_;  // the run as the reports show it, from its start
    std::uint64_t excerpt_limit_;
};

}  // namespace suite
