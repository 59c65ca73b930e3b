#pragma once
/// What a test did with the tool, as a replay of its kept home makes it again:
/// the runs, in order, with the pauses between them. The recorder
/// (replay_recorder.hpp) fills it; each script writer (replay_sh.hpp,
/// replay_cmd.hpp) turns it into a script: a fixed preamble, what its dialect
/// makes of each step as walk_steps hands them over, and its epilogue, with
/// the helpers below that both scripts share.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// The environment changes of a run, each name once with its last change, in
/// the order the names first appear.
std::vector<std::pair<std::string, std::optional<std::string>>> net_changes(const ReplayRun& run);

/// Whether a change sets HOME to the test home, which a script replaces by the
/// home of the replay.
bool sets_home(const std::string& name, const std::optional<std::string>& value, const ReplayPlan& plan);

/// A script's text, one line at a time, each line ended as its dialect ends
/// lines.
class ScriptText {
public:
    /// `comment` opens a comment line of the dialect: "# ", "rem ".
    ScriptText(std::string_view line_end, std::string_view comment) : line_end_(line_end), comment_(comment) {}
    void line(std::string_view text);
    /// Lines each ended by '\n' (a raw string literal), ended as the dialect ends them.
    void lines(std::string_view text);
    /// Opens a step: a blank line, then a comment that says what it is.
    void step(std::string_view what);
    void append(const ScriptText& other) { text_ += other.text_; }
    std::string take() && { return std::move(text_); }

private:
    std::string_view line_end_;
    std::string_view comment_;
    std::string text_;
};

/// What a script writer makes of each kind of step, in its own dialect, after
/// the comment that opens the step.
class ReplayStepWriter {
public:
    /// A foreground run, to its end. False when the dialect cannot make the
    /// run: what this call wrote ends the script.
    virtual bool run(const ReplayRun& run, const std::string& folder) = 0;
    /// A background run started; false as for run().
    virtual bool start(const ReplayRun& run, const std::string& folder) = 0;
    virtual void wait(const std::string& folder) = 0;
    /// The test ended before waiting for the run, and the suite killed it.
    virtual void abandon(const std::string& folder) = 0;
    virtual void pause(std::chrono::milliseconds pause) = 0;

protected:
    ~ReplayStepWriter() = default;
};

/// What a script holds after the step that ends it.
enum class AfterTheEnd {
    Nothing,    ///< the script stops there
    EveryStep,  ///< the steps after it all the same, which no replay reaches, for a reader of the script
};

/// Every step of the plan in order: opens it in `script` with a comment that
/// says what the test did, then hands it to `writer`, a run with its folder
/// name; after a step that ends the script, as `after` says. Every background
/// run that the plan neither waits for nor abandons is abandoned at the end:
/// the suite killed it when the test ended, where the recording ends too.
void walk_steps(const ReplayPlan& plan, ScriptText& script, ReplayStepWriter& writer, AfterTheEnd after);

/// `text` with each field's name replaced by its value, in one pass: a value
/// is never read for a name.
std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

/// A name or an argument as a script's comment or message shows it: outside a
/// small safe set (letters, digits and " -_.,:/=+@#'") a character could end
/// the comment, continue its line (a caret in cmd) or expand (a percent sign),
/// so it is shown as '?'.
std::string shown(std::string_view text);
/// "zorl" and the run's arguments, each shown.
std::string command_shown(const ReplayRun& run);

bool has_line_break(std::string_view text);
/// A variable name as sh and cmd take it without quoting.
bool plain_name(std::string_view name);

}  // namespace suite
