#pragma once
/// The replay of a test's tool runs: what each run was given and gave back, and
/// scripts that make the same runs again by hand. Recorded only while homes may
/// be kept (NATIVE_ZORL_KEEP_HOMES), into the folder `replay` of the home's
/// private folder, where the tool cannot reach it, and moved to the top of the
/// home when the home is kept (home_registry.hpp):
///
///   initial-home/    the home as it was just before the first tool run
///   01/, 02/, ...    one folder per tool run, in the order the runs started:
///     arguments      the arguments, one a line; a backslash, line feed or
///                    carriage return inside an argument is written \\, \n, \r
///     environment    the changes to the suite's environment, one a line:
///                    "set NAME=VALUE" or "remove NAME"
///     mode           "foreground", or "background" (such a run reads the
///                    suite's own standard input and is waited for later)
///     stdin          the bytes fed to standard input (foreground runs)
///     stdout, stderr what the run wrote
///     exit-code      the exit code, or "none: " and why there is none
///   replay.sh        the same runs for a POSIX shell, pauses included (replay_sh.hpp)
///   replay.cmd       the same for Windows' cmd (replay_cmd.hpp)
///   index.html       the runs as a page, their streams' excerpts from the
///                    files above (replay_page.hpp); written as the test ends
///   left-out         when the home was copied to another file system: what
///                    the copy left out, and why (kept_home_move.hpp)
///
/// Every file and folder is made new, in a folder the recorder made and holds
/// open, so that nothing another program put in the way is written through.
/// Every file is written whole under a temporary name and then renamed, and
/// the scripts are written again after every step, so that a home kept at any
/// moment holds a replay of what happened until then. The page is written once,
/// as the test ends (complete): a home kept while its test still ran, when a
/// run is abandoned, has its files and scripts but no page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.hpp"
#include "platform/process.hpp"
#include "runner/running/process_steps.hpp"
#include "suite/home_registry.hpp"
#include "suite/replay_plan.hpp"

namespace suite {

/// Records the tool runs of one test into `<home>/replay` as they happen. A
/// step that cannot be recorded is named once in a warning on standard error,
/// and recording stops there; the test goes on as if nothing was recorded. Only
/// the test's own thread calls it.
class ReplayRecorder {
public:
    /// Records into the folder `replay` of `private_files` the runs of the
    /// home at `home`. `homes`, where
    /// the home is registered, says when the run is abandoned: then the home
    /// goes, and a step that fails is not worth a warning.
    /// `excerpt_limit` bounds the page's excerpts as it bounds a failure
    /// message's (Settings::tool_output_excerpt).
    ReplayRecorder(std::string test, std::string home, std::shared_ptr<const platform::Folder> private_files,
                   std::string tool, HomeRegistry& homes, std::uint64_t excerpt_limit);

    /// Before a run starts; copies the home into initial-home/ on the first
    /// one. `shown` is the run as the page shows it (process_step.hpp). Gives
    /// the run's index.
    std::size_t begin_run(const platform::ProcessSpec& spec, const runner::ProcessStep& shown) noexcept;
    /// How a run ended, each with its exit-code file's text (run_ending and
    /// the like, process_step.hpp): it ended (a background run: the test
    /// waited for it); it did not start; the test waited for a background run
    /// and waiting failed; the test ended before waiting for a background run,
    /// and the suite killed it.
    void end_run(std::size_t run, const platform::ProcessResult& result, std::string_view ending) noexcept;
    void run_not_started(std::size_t run, std::string_view ending) noexcept;
    void wait_failed(std::size_t run, std::string_view ending) noexcept;
    void run_abandoned(std::size_t run, std::string_view ending) noexcept;
    void paused(std::chrono::milliseconds duration) noexcept;
    /// For a home that is kept: makes sure the replay exists, also when the
    /// test made no tool run, and writes its page.
    void complete() noexcept;

private:
    template <typename Step>
    void record(Step&& step) noexcept;
    void start_replay();
    void write_scripts() const;
    void write_exit_code(std::size_t run, std::string_view text);
    void write_page();

    ReplayPlan plan_;
    // What the page shows of each run but its excerpts, which come from its
    // files when the page is written.
    std::vector<runner::ProcessStep> shown_;
    runner::ProcessStep::Clock::time_point made_ = runner::ProcessStep::Clock::now();
    std::uint64_t excerpt_limit_;
    HomeRegistry* homes_;
    std::shared_ptr<const platform::Folder> private_files_;
    // Made by the recorder and held open from then on (platform/folder.hpp):
    // `replay`, and one folder per run.
    platform::Folder folder_;
    std::vector<platform::Folder> run_folders_;
    bool started_ = false;
    bool broken_ = false;
};

}  // namespace suite
