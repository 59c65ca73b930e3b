#pragma once
/// The replay of a test's tool runs: what each run was given and gave back, and
/// scripts that make the same runs again by hand. Recorded only while homes may
/// be kept (NATIVE_ZORL_KEEP_HOMES), into the folder `replay` at the top of the
/// test home, outside the `.claude` tree the tool works in:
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
///   replay.sh        the same runs for a POSIX shell, pauses included
///   replay.cmd       the same for Windows' cmd
///
/// Every file is written whole under a temporary name and then renamed, and
/// the scripts are written again after every step, so that a home kept at any
/// moment holds a replay of what happened until then.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace suite {

/// One tool run as the scripts make it again.
struct ReplayRun {
    std::vector<std::string> arguments;
    /// As the run's ProcessSpec had them: HOME set to the test home, removals.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool background = false;
};

/// What the test did, in order.
struct ReplayStep {
    enum class Kind {
        Run,      ///< a foreground run, to its end
        Start,    ///< a background run started
        Wait,     ///< the test waited for a background run
        Abandon,  ///< the test ended before waiting for a background run, which the suite killed
        Pause,    ///< the test's thread paused
    };
    Kind kind;
    std::size_t run = 0;  ///< index into ReplayPlan::runs
    std::chrono::milliseconds pause{0};
};

struct ReplayPlan {
    std::string test;  ///< the test's name
    std::string tool;  ///< the tool's path as the suite ran it
    std::string home;  ///< the test home's path as HOME had it
    std::vector<ReplayRun> runs;
    std::vector<ReplayStep> steps;
};

/// The folder name of the run at `index` (0-based): "01", "02", ..., "100".
std::string run_folder_name(std::size_t index);

/// `text` as one word for a POSIX shell: in single quotes, a single quote
/// written '\''. Every byte stands for itself.
std::string sh_quoted(std::string_view text);

/// The arguments as a Windows program's C runtime reads them back from its
/// command line, written for a line of a cmd batch file: every character cmd
/// treats specially is escaped with a caret and every % doubled, so that cmd
/// never enters its own quoting and hands the program exactly that command
/// line. std::nullopt when an argument holds a line break, which a batch line
/// cannot carry.
std::optional<std::string> cmd_arguments(const std::vector<std::string>& arguments);

/// The scripts for a plan. replay.sh has line feeds, replay.cmd carriage
/// return and line feed. A background run the plan neither waits for nor
/// abandons is abandoned at the end: the suite killed it as its test ended.
std::string replay_sh(const ReplayPlan& plan);
std::string replay_cmd(const ReplayPlan& plan);

/// Records the tool runs of one test into `<home>/replay` as they happen. A
/// step that cannot be recorded is named once in a warning on standard error,
/// and recording stops there; the test goes on as if nothing was recorded. Only
/// the test's own thread calls it.
class ReplayRecorder {
public:
    ReplayRecorder(std::string test, std::string home, std::string tool);

    /// Before a run starts; copies the home into initial-home/ on the first
    /// one. Gives the run's index.
    std::size_t begin_run(const platform::ProcessSpec& spec, bool background) noexcept;
    /// A run that ended (a background run: that the test waited for it).
    void end_run(std::size_t run, const platform::ProcessResult& result) noexcept;
    void run_not_started(std::size_t run, const platform::IoError& error) noexcept;
    /// The test waited for a background run, and waiting failed.
    void wait_failed(std::size_t run, const platform::IoError& error) noexcept;
    /// The test ended before waiting for a background run; the suite killed it.
    void run_abandoned(std::size_t run) noexcept;
    void paused(std::chrono::milliseconds duration) noexcept;
    /// For a home that is kept: makes sure the replay exists, also when the
    /// test made no tool run.
    void complete() noexcept;

private:
    template <typename Step>
    void record(Step&& step) noexcept;
    void start_replay();
    void write_scripts() const;
    void write_exit_code(std::size_t run, std::string_view text) const;

    ReplayPlan plan_;
    std::filesystem::path folder_;
    bool started_ = false;
    bool broken_ = false;
};

}  // namespace suite
