/*
 * Records a test's tool runs while the test goes on, and turns them into scripts for sh and cmd
 * that make the same runs again. ReplayRecorder's calls write files into a numbered folder per run
 * and add runs and steps to one plan; once the replay has started, each added step has both
 * scripts rebuilt from that plan. begin_run has to come first for a run, because it makes the
 * folder and returns the index that the later calls take. The recording calls go through record,
 * which ends the recording at the first failure and keeps that failure from the caller.
 */
#include "suite/replay.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "platform/output_file.hpp"
#include "platform/system.hpp"
#include "suite/fixture.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {

// A script's comment or message shows a name or an argument; outside the set
// below a character could end the comment, continue its line (a caret in cmd)
// or expand (a percent sign), so it is shown as '?'.
std::string shown(std::string_view text) {
    std::string safe;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view(" -_.,:/=+@#'").find(c) != std::string_view::npos;
        safe += plain ? c : '?';
    }
    return safe;
}

// For reading only: nothing is quoted, so one argument `a b` looks like two. The commands that run
// are built separately.
std::string command_shown(const ReplayRun& run) {
    std::string text = "zorl";
    for (const auto& argument : run.arguments) {
        text += ' ';
        text += shown(argument);
    }
    return text;
}

// The environment changes of a run, each name once with its last change, in
// the order the names first appear.
std::vector<std::pair<std::string, std::optional<std::string>>> net_changes(const ReplayRun& run) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const auto& [name, value] : run.environment) {
        // A linear search keeps the order of first appearance. Setting A=1, setting B=2 and then
        // removing A gives two entries: A removed, then B=2.
        auto same = changes.begin();
        while (same != changes.end() && same->first != name) {
            ++same;
        }
        if (same == changes.end()) {
            changes.emplace_back(name, value);
        } else {
            same->second = value;
        }
    }
    return changes;
}

// True where a script has to put its own copy of the home in place of the recorded path. The match
// is exact: a HOME that is removed or names another folder is replayed as recorded.
bool sets_home(const std::string& name, const std::optional<std::string>& value, const ReplayPlan& plan) {
    return name == "HOME" && value == plan.home;
}

// Background runs that the plan neither waits for nor abandons: the suite
// killed them when the test ended, where the recording ends too.
std::vector<ReplayStep> steps_to_the_end(const ReplayPlan& plan) {
    // Works on a copy, because the scripts are also written while runs are still open and a later
    // Wait may yet join the plan. With Start 0, Start 1 and Wait 0, run 1 is left open and gets an
    // Abandon step at the end.
    std::vector<ReplayStep> steps = plan.steps;
    std::vector<std::size_t> open;
    for (const auto& step : plan.steps) {
        if (step.kind == ReplayStep::Kind::Start) {
            open.push_back(step.run);
        } else if (step.kind == ReplayStep::Kind::Wait || step.kind == ReplayStep::Kind::Abandon) {
            std::erase(open, step.run);
        }
    }
    for (const auto run : open) {
        steps.push_back({ReplayStep::Kind::Abandon, run, {}});
    }
    return steps;
}

// A pause in seconds as sleep(1) takes it: "0.5" for 500 ms, "2" for 2000 ms.
std::string seconds_text(std::chrono::milliseconds pause) {
    // A negative pause becomes 0 before the cast, which would otherwise turn it into a huge
    // number.
    const auto ms = static_cast<unsigned long long>(pause.count() < 0 ? 0 : pause.count());
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        // Adding 1000 keeps the leading zeros: for 1050 ms the fraction 50 becomes "1050", then
        // "050", then "05", and the result is "1.05". The fraction is not zero, so the loop stops
        // at a digit before the text is empty.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += '.' + digits;
    }
    return text;
}

// One argument as a Windows program's C runtime reads it back: quoted when it
// is empty or holds a blank or a quote; inside quotes a quote is escaped by a
// backslash, and backslashes are doubled only where a quote follows them. The
// suite's own process layer writes command lines the same way.
std::string crt_quoted(std::string_view argument) {
    // Backslashes alone need no quotes: `C:\a` comes back unchanged.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character decides their number. Before a quote,
        // one backslash becomes three (1 * 2 + 1), the last of which escapes the quote; before
        // another character it stays one.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled: `C:\my dir\`
    // becomes `"C:\my dir\\"`. Undoubled, the last one would escape that quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A variable name as sh and cmd take it without quoting.
bool plain_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    // `ProgramFiles(x86)` fails here because of its parentheses, and each script then stops at a
    // run that changes it.
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Text inside the quotes of `set "NAME=text"`: a quote would end them and a
// line break the line; a percent sign is doubled.
std::optional<std::string> cmd_set_value(std::string_view text) {
    if (has_line_break(text) || text.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (const char c : text) {
        // A batch file reads two percent signs as one: `50%` is written as `50%%` and set as
        // `50%`.
        value += c;
        if (c == '%') {
            value += '%';
        }
    }
    return value;
}

// The lines of a cmd run: its environment and its command, without where its
// streams go; or why cmd cannot make the run.
struct CmdRun {
    std::vector<std::string> environment;
    std::string command;
};
// The reason goes unescaped into an echo line of the script, so its words must not hold characters
// that cmd treats specially.
std::variant<CmdRun, std::string> cmd_run(const ReplayRun& run, const ReplayPlan& plan) {
    CmdRun lines;
    for (const auto& [name, value] : net_changes(run)) {
        if (!plain_name(name)) {
            return "it changes a variable whose name cmd cannot say";
        }
        if (sets_home(name, value, plan)) {
            lines.environment.push_back("set \"" + name + "=%home%\"");
        } else if (!value) {
            // With nothing after the equals sign, cmd removes the variable.
            lines.environment.push_back("set \"" + name + "=\"");
        } else if (const auto text = cmd_set_value(*value)) {
            lines.environment.push_back("set \"" + name + "=" + *text + "\"");
        } else {
            return "the value of a variable it sets holds a quote or a line break";
        }
    }
    const auto arguments = cmd_arguments(run.arguments);
    if (!arguments) {
        return "an argument holds a line break";
    }
    // The quotes around the tool are a closed pair, so the arguments start outside quotes, where
    // the carets from cmd_arguments work as escapes.
    lines.command = "\"%tool%\"" + (arguments->empty() ? "" : " " + *arguments);
    return lines;
}

// Writes beside the target and renames over it, so that `path` holds either its earlier content or
// all of the new. The inner scope ends the OutputFile before the rename, since Windows can refuse
// to rename a file that is still open.
void write_whole(const fs::path& path, std::string_view bytes) {
    fs::path part = path;
    part += ".part";
    {
        platform::OutputFile file(part.string());
        file.write(bytes);
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error) {
        throw platform::IoError::from(error);
    }
}

// A stream as the run kept it: from memory, or from its file, which is linked
// where the system allows it (no second copy on disk) and copied elsewhere,
// never read into memory.
void write_stream(const fs::path& path, const std::string& bytes, const platform::SpilledOutput& file) {
    if (!file.exists()) {
        write_whole(path, bytes);
        return;
    }
    fs::path part = path;
    part += ".part";
    const fs::path kept(file.path());
    std::error_code error;
    // Linking also fails when `part` exists already; the copy then overwrites it.
    fs::create_hard_link(kept, part, error);
    if (error) {
        error.clear();
        fs::copy_file(kept, part, fs::copy_options::overwrite_existing, error);
    }
    // The rename is skipped after a failed copy, as it would replace the copy's error with its
    // own.
    if (!error) {
        fs::rename(part, path, error);
    }
    if (error) {
        throw platform::IoError::from(error);
    }
}

// A directory that is there already is no error; a missing parent is.
void make_directory(const fs::path& path) {
    std::error_code error;
    fs::create_directory(path, error);
    if (error) {
        throw platform::IoError::from(error);
    }
}

// Keeps each argument on one line of the `arguments` file. Backslashes are doubled so that the
// escapes can be told apart: a line feed becomes `\n`, while a backslash followed by the letter n
// becomes `\\n`. An empty argument gives an empty line.
std::string escaped_line(std::string_view argument) {
    std::string line;
    for (const char c : argument) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line + "\n";
}

}  // namespace

// Index 0 gives "01", 9 gives "10" and 99 gives "100". The recorder and both scripts take the name
// from here, so they agree on the folders.
std::string run_folder_name(std::size_t index) {
    const std::string number = std::to_string(index + 1);
    return number.size() < 2 ? "0" + number : number;
}

// Between single quotes sh treats only the single quote specially, so the text is closed, an
// escaped quote added and the text opened again: `it's` becomes `'it'\''s'`. Empty text becomes
// `''`, which is still an argument.
std::string sh_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// Two readers take the line apart, so there are two layers: crt_quoted writes for the program, and
// its result is then escaped for cmd. The quotes get a caret too, which keeps cmd from entering
// its own quoted state, where carets would no longer escape. `a b` becomes `^"a b^"`. A line break
// has no escape here, so the whole line is refused.
std::optional<std::string> cmd_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (has_line_break(argument)) {
            return std::nullopt;
        }
        // An empty argument still adds `^"^"`, so an empty line here means that no argument came
        // before.
        if (!line.empty()) {
            line += ' ';
        }
        for (const char c : crt_quoted(argument)) {
            if (c == '%') {
                line += "%%";
            } else if (std::string_view("^&|<>()\"").find(c) != std::string_view::npos) {
                line += '^';
                line += c;
            } else {
                line += c;
            }
        }
    }
    return line;
}

// Writes the set-up, then one section per step in plan order. A Run or Start step must hold a
// valid index into plan.runs.
std::string replay_sh(const ReplayPlan& plan) {
    const std::string test = shown(plan.test);
    // `work` is made absolute because HOME is set from it. An existing home/ ends the script, so
    // that runs start from the recorded state and not from an earlier replay's. Descriptor 3 keeps
    // the script's standard input for the background runs, which sh would otherwise give an empty
    // input. `finished` takes the folder and the exit code, saves the code and prints it beside
    // the recorded one.
    std::string s = "#!/bin/sh\n"
                    "# Replays the tool runs of the test " + test + " as the native_zorl suite\n"
                    "# made them, against a fresh copy of its home as it was before the first run\n"
                    "# (initial-home/ beside this script). What the runs were given and gave back\n"
                    "# in the test is in the numbered folders beside this script.\n"
                    "#\n"
                    "#   sh replay.sh [DIRECTORY]\n"
                    "#\n"
                    "# DIRECTORY (default: a new one from mktemp -d) receives the copy of the home,\n"
                    "# home/, and what each run writes: NN/stdout, NN/stderr and NN/exit-code.\n"
                    "# Background runs read this script's standard input, as they read the suite's.\n"
                    "set -u\n"
                    "tool=" + sh_quoted(plan.tool) + "\n"
                    "replay=$(cd \"$(dirname \"$0\")\" && pwd) || exit 1\n"
                    "work=${1:-}\n"
                    "if [ -z \"$work\" ]; then\n"
                    "  work=$(mktemp -d) || exit 1\n"
                    "fi\n"
                    "mkdir -p \"$work\" && work=$(cd \"$work\" && pwd) || exit 1\n"
                    "home=$work/home\n"
                    "if [ -e \"$home\" ]; then\n"
                    "  echo \"replay: $home exists already\" >&2\n"
                    "  exit 1\n"
                    "fi\n"
                    "cp -R \"$replay/initial-home\" \"$home\" || exit 1\n"
                    "exec 3<&0\n"
                    "finished() {\n"
                    "  echo \"$2\" >\"$work/$1/exit-code\"\n"
                    "  printf 'run %s: exit code %s; in the test: %s\\n' \"$1\" \"$2\" \\\n"
                    "    \"$(cat \"$replay/$1/exit-code\" 2>/dev/null || echo 'not recorded')\"\n"
                    "}\n"
                    "echo \"replaying " + test + " in $work\"\n";
    for (const auto& step : steps_to_the_end(plan)) {
        // A pause belongs to no run; the index in its step is a filler.
        const std::string folder = step.kind == ReplayStep::Kind::Pause ? "" : run_folder_name(step.run);
        switch (step.kind) {
        case ReplayStep::Kind::Run:
        case ReplayStep::Kind::Start: {
            const ReplayRun& run = plan.runs[step.run];
            s += "\n# " + folder + ": " + command_shown(run) + (run.background ? ", in the background" : "") + "\n";
            // A subshell of its own takes the run's environment and becomes the tool.
            std::string command = "(";
            for (const auto& [name, value] : net_changes(run)) {
                // The script is returned as it stands: it replays the steps before this one, then
                // prints the message and exits with 1. The later steps are left out.
                if (!plain_name(name)) {
                    s += "echo \"run " + folder + " cannot be replayed by sh: it changes a variable whose name sh "
                         "cannot say\" >&2\nexit 1\n";
                    return s;
                }
                if (!value) {
                    command += "unset " + name + "; ";
                } else if (sets_home(name, value, plan)) {
                    command += "export " + name + "=\"$home\"; ";
                } else {
                    command += "export " + name + "=" + sh_quoted(*value) + "; ";
                }
            }
            // With `exec` the tool takes over the subshell's process, so the `$!` saved for a
            // background run is the tool's own process id, which the kill of an Abandon step
            // needs.
            command += "exec \"$tool\"";
            for (const auto& argument : run.arguments) {
                command += " " + sh_quoted(argument);
            }
            command += ")";
            s += "mkdir \"$work/" + folder + "\"\n";
            const std::string out = " >\"$work/" + folder + "/stdout\" 2>\"$work/" + folder + "/stderr\"";
            if (run.background) {
                // Redirections apply from left to right: `<&3` has to come before `3<&-`, which
                // closes the descriptor so that the tool does not inherit it.
                s += command + " <&3 3<&-" + out + " &\n";
                // Saved at once, because the next background command changes `$!`. Run index 1
                // uses the variable run_02.
                s += "run_" + folder + "=$!\n";
            } else {
                // A foreground run reads the input recorded for it, not the script's.
                s += command + " <\"$replay/" + folder + "/stdin\"" + out + " 3<&-\n";
                // `$?` must be read directly after the command; a line between them would replace
                // it.
                s += "finished " + folder + " $?\n";
            }
            break;
        }
        case ReplayStep::Kind::Wait:
            s += "\n# The test waited for run " + folder + ".\n";
            s += "wait \"$run_" + folder + "\"\n";
            s += "finished " + folder + " $?\n";
            break;
        case ReplayStep::Kind::Abandon:
            s += "\n# The test ended before it waited for run " + folder + ": the suite killed it.\n";
            // The braces hide what the shell says about the killed job. `wait` comes last in them,
            // so `$?` is the run's own status: in common shells 137 (128 + 9) after the kill, or
            // its exit code if it had ended before.
            s += "{ kill -KILL \"$run_" + folder + "\"; wait \"$run_" + folder + "\"; } 2>/dev/null\n";
            s += "finished " + folder + " $?\n";
            break;
        case ReplayStep::Kind::Pause:
            s += "\n# The test paused for " + std::to_string(step.pause.count()) + " ms.\n";
            s += "sleep " + seconds_text(step.pause) + "\n";
            break;
        }
    }
    return s;
}

// Gathers lines in two lists: `lines` for the main path, and `background` for the sections that a
// second cmd enters by label. They are joined at the end, with the sections last.
std::string replay_cmd(const ReplayPlan& plan) {
    const std::string test = shown(plan.test);
    // The jump for `--background` has to come before `work` and `home` are set: the second cmd
    // inherits both from the environment, and would otherwise take `--background` as the
    // DIRECTORY. Delayed expansion is off so that an exclamation mark in a value stays as it is.
    std::vector<std::string> lines = {
        "@echo off",
        "rem Replays the tool runs of the test " + test + " as the native_zorl suite",
        "rem made them, against a fresh copy of its home as it was before the first run",
        "rem (initial-home\\ beside this script). What the runs were given and gave back",
        "rem in the test is in the numbered folders beside this script.",
        "rem",
        "rem   replay.cmd [DIRECTORY]",
        "rem",
        "rem DIRECTORY (default: a new folder in %TEMP%) receives the copy of the home,",
        "rem home\\, and what each run writes: NN\\stdout, NN\\stderr and NN\\exit-code.",
        "rem Background runs read this script's standard input, as they read the suite's.",
        "rem cmd pauses in whole seconds only: a pause is rounded up to the next second.",
        "setlocal EnableExtensions DisableDelayedExpansion",
        "if \"%~1\"==\"--background\" goto :background_%~2",
    };
    std::vector<std::string> background;
    // A path that cmd cannot hold ends the script at this point; the lines after it are still
    // written but not reached.
    if (const auto tool = cmd_set_value(plan.tool)) {
        lines.push_back("set \"tool=" + *tool + "\"");
    } else {
        lines.push_back(">&2 echo the tool's path holds a quote or a line break, which cmd cannot run; replay.sh can");
        lines.push_back("exit /b 1");
    }
    // `%~dp0` ends in a backslash, which is why `%replay%` is joined to the names after it without
    // one.
    for (std::string line : {
             "set \"replay=%~dp0\"",
             "set \"replay_script=%~f0\"",
             "if \"%~1\"==\"\" (set \"work=%TEMP%\\zorl-replay-%RANDOM%%RANDOM%\") else (set \"work=%~f1\")",
             "set \"home=%work%\\home\"",
             "if exist \"%home%\\\" (",
             "  >&2 echo replay: \"%home%\" exists already",
             "  exit /b 1",
             ")",
             "xcopy \"%replay%initial-home\" \"%home%\\\" /e /i /h /k /q /y >nul",
             "if errorlevel 1 exit /b 1",
         }) {
        lines.push_back(std::move(line));
    }
    lines.push_back("echo replaying " + test + " in \"%work%\"");
    for (const auto& step : steps_to_the_end(plan)) {
        const std::string folder = step.kind == ReplayStep::Kind::Pause ? "" : run_folder_name(step.run);
        lines.emplace_back();
        switch (step.kind) {
        case ReplayStep::Kind::Run:
        case ReplayStep::Kind::Start: {
            const ReplayRun& run = plan.runs[step.run];
            lines.push_back("rem " + folder + ": " + command_shown(run) +
                            (run.background ? ", in the background" : ""));
            const auto made = cmd_run(run, plan);
            // The `break` leaves only the switch: later steps are still written, but the script
            // exits before it gets to them.
            if (const auto* reason = std::get_if<std::string>(&made)) {
                lines.push_back(">&2 echo run " + folder + " cannot be replayed by cmd: " + *reason +
                                "; replay.sh can");
                lines.push_back("exit /b 1");
                break;
            }
            const auto& cmd = std::get<CmdRun>(made);
            lines.push_back("mkdir \"%work%\\" + folder + "\"");
            const std::string out = " >\"%work%\\" + folder + "\\stdout\" 2>\"%work%\\" + folder + "\\stderr\"";
            if (run.background) {
                // A cmd of its own runs this script again at the run's label;
                // the script's path goes through the environment, where cmd
                // does not parse it.
                lines.push_back("start \"\" /b cmd /d /c \"\"%%replay_script%%\" --background " + folder + "\"");
                // Needs no setlocal, unlike a foreground run: the section runs in a cmd process of
                // its own, whose environment ends with it.
                background.emplace_back();
                background.push_back(":background_" + folder);
                background.insert(background.end(), cmd.environment.begin(), cmd.environment.end());
                background.push_back(cmd.command + out);
                // The redirection stands first because cmd would read a digit directly before `>`
                // as a stream number. The code goes to a .part file and is then moved, since :wait
                // takes the existence of exit-code as the end of the run and must not find it half
                // written.
                background.push_back(">\"%work%\\" + folder + "\\exit-code.part\" echo %ERRORLEVEL%");
                background.push_back("move /y \"%work%\\" + folder + "\\exit-code.part\" \"%work%\\" + folder +
                                     "\\exit-code\" >nul");
                background.push_back("exit /b");
            } else {
                // Keeps this run's variables from the next one; the endlocal below restores them.
                lines.push_back("setlocal");
                lines.insert(lines.end(), cmd.environment.begin(), cmd.environment.end());
                lines.push_back(cmd.command + " <\"%replay%" + folder + "\\stdin\"" + out);
                // Has to follow the tool's line directly, because :finished reads the tool's code
                // from %ERRORLEVEL%.
                lines.push_back("call :finished " + folder);
                lines.push_back("endlocal");
            }
            break;
        }
        case ReplayStep::Kind::Wait:
            lines.push_back("rem The test waited for run " + folder + ".");
            // cmd has no command to wait for a started process, so :wait looks for the run's
            // exit-code file about once a second.
            lines.push_back("call :wait " + folder);
            break;
        case ReplayStep::Kind::Abandon:
            lines.push_back("rem The test ended before it waited for run " + folder + ": the suite killed it.");
            lines.push_back("echo run " + folder +
                            ": the test ended before it waited for it and the suite killed it; cmd cannot, it goes on");
            break;
        case ReplayStep::Kind::Pause: {
            // Rounds up in integers: 1500 ms gives 2499 / 1000 = 2 seconds and 2000 ms gives 2999
            // / 1000 = 2. A negative pause counts as 0.
            const auto seconds = (std::max<std::chrono::milliseconds::rep>(step.pause.count(), 0) + 999) / 1000;
            lines.push_back("rem The test paused for " + std::to_string(step.pause.count()) + " ms.");
            // ping sends its first request at once and then one a second, so a pause of 2 seconds
            // takes 3 requests.
            lines.push_back("ping -n " + std::to_string(seconds + 1) + " 127.0.0.1 >nul");
            break;
        }
        }
    }
    // `exit /b 0` ends the main path before the subroutines. :finished saves the code and runs on
    // into :report, which :wait also jumps to once the background section has written the file.
    // `<nul set /p` prints without ending the line, so the recorded code lands on the same one.
    for (std::string line : {
             "",
             "exit /b 0",
             "",
             ":finished",
             ">\"%work%\\%~1\\exit-code\" echo %ERRORLEVEL%",
             ":report",
             "set \"replay_code=\"",
             "set /p \"replay_code=\" <\"%work%\\%~1\\exit-code\"",
             "<nul set /p \"=run %~1: exit code %replay_code%; in the test: \"",
             "if exist \"%replay%%~1\\exit-code\" (type \"%replay%%~1\\exit-code\") else (echo not recorded)",
             "exit /b",
             "",
             ":wait",
             "if exist \"%work%\\%~1\\exit-code\" goto :report",
             "ping -n 2 127.0.0.1 >nul",
             "goto :wait",
         }) {
        lines.push_back(std::move(line));
    }
    lines.insert(lines.end(), background.begin(), background.end());
    std::string s;
    for (const auto& line : lines) {
        // cmd can miss a label in a file with bare line feeds, and this script depends on its
        // labels.
        s += line + "\r\n";
    }
    return s;
}

// Writes nothing to disk yet. `folder_` is built from `home` before the body moves that string
// into the plan.
ReplayRecorder::ReplayRecorder(std::string test, std::string home, std::string tool)
    : folder_(fs::path(home) / "replay") {
    plan_.test = std::move(test);
    plan_.home = std::move(home);
    plan_.tool = std::move(tool);
}

// Runs one recording step and lets no exception of it out. Nothing is rolled back after a failure:
// files and plan entries made before it stay.
template <typename Step>
void ReplayRecorder::record(Step&& step) noexcept {
    if (broken_) {
        return;
    }
    try {
        step();
    } catch (...) {
        // Set first, and not cleared here: later calls return at once, so a recorder warns at most
        // once.
        broken_ = true;
        std::string reason;
        // Throwing the caught exception again sorts it by type, while the handler around it does
        // the shared work.
        try {
            throw;
        } catch (const platform::IoError& error) {
            reason = error.diagnostic();
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "an unknown error";
        }
        if (run_is_abandoned()) {
            return;  // the home is being removed with the run: nothing is left to replay
        }
        try {
            // Straight to the console, like the warnings about homes: the
            // test's result does not depend on it.
            platform::write_stderr("warning: the replay of " + plan_.test + " in " + plan_.home +
                                   " stops here: " + reason + "\n");
        } catch (...) {
        }
    }
}

// Copies the home on the first call and does nothing after that. begin_run calls it before it
// writes anything for the run, so the copy shows the home as it is at that moment.
void ReplayRecorder::start_replay() {
    if (started_) {
        return;
    }
    make_directory(folder_);
    // Copied under a temporary name, so that initial-home is whole or absent.
    const fs::path part = folder_ / "initial-home.part";
    make_directory(part);
    // The replay folder lies inside the home, so it is passed over; otherwise the copy would take
    // in itself. An error while listing is thrown as a std::exception, whose text record puts into
    // the warning.
    for (const auto& entry : fs::directory_iterator(plan_.home)) {
        if (entry.path().filename() == "replay") {
            continue;
        }
        std::error_code error;
        // Links are copied as links, so what they point to stays out of the copy.
        fs::copy(entry.path(), part / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error) {
            throw platform::IoError::from(error);
        }
    }
    std::error_code error;
    fs::rename(part, folder_ / "initial-home", error);
    if (error) {
        throw platform::IoError::from(error);
    }
    started_ = true;
}

// Replaces both scripts after each recorded step, so a test that stops without warning leaves
// scripts for the steps up to there.
void ReplayRecorder::write_scripts() const {
    write_whole(folder_ / "replay.sh", replay_sh(plan_));
    write_whole(folder_ / "replay.cmd", replay_cmd(plan_));
}

// Both scripts print this text after "in the test:", next to the replayed run's code.
void ReplayRecorder::write_exit_code(std::size_t run, std::string_view text) const {
    write_whole(folder_ / run_folder_name(run) / "exit-code", std::string(text) + "\n");
}

// Returns an index even when recording has failed. The plan then stops growing, so several runs
// can get the same index, which does no harm because record ignores the later calls.
std::size_t ReplayRecorder::begin_run(const platform::ProcessSpec& spec, bool background) noexcept {
    const std::size_t index = plan_.runs.size();
    record([&] {
        start_replay();
        const fs::path run = folder_ / run_folder_name(index);
        make_directory(run);
        std::string arguments;
        for (const auto& argument : spec.arguments) {
            arguments += escaped_line(argument);
        }
        write_whole(run / "arguments", arguments);
        std::string environment;
        for (const auto& [name, value] : spec.environment) {
            environment += value ? "set " + name + "=" + *value + "\n" : "remove " + name + "\n";
        }
        write_whole(run / "environment", environment);
        write_whole(run / "mode", background ? "background\n" : "foreground\n");
        // A background run gets no stdin file, as the scripts give it their own input. A
        // foreground run gets one even without input, empty then, because its command in the
        // script redirects from that file.
        if (!background) {
            write_whole(run / "stdin", spec.input.value_or(""));
        }
        // Added only once the run's files are written, and the run before its step, since the
        // scripts look up plan.runs by the step's index.
        plan_.runs.push_back({spec.arguments, spec.environment, background});
        plan_.steps.push_back({background ? ReplayStep::Kind::Start : ReplayStep::Kind::Run, index, {}});
        write_scripts();
    });
    return index;
}

void ReplayRecorder::end_run(std::size_t run, const platform::ProcessResult& result) noexcept {
    record([&] {
        const fs::path folder = folder_ / run_folder_name(run);
        write_stream(folder / "stdout", result.out, result.out_file);
        write_stream(folder / "stderr", result.err, result.err_file);
        // The same words as run_ending in suite/process_step.cpp, whose header says that the
        // reports and this file agree; change both together.
        write_exit_code(run, result.exit_code   ? std::to_string(*result.exit_code)
                             : result.timed_out ? "none: killed at the suite's time limit"
                             : result.over_output_limit
                                 ? "none: killed when its " + std::string(platform::stream_name(*result.over_output_limit)) +
                                       " passed the suite's output limit"
                                 : "none: ended without one");
        // Only a background run needs a step for its end: the scripts already wait at a foreground
        // run's Run step.
        if (plan_.runs[run].background) {
            plan_.steps.push_back({ReplayStep::Kind::Wait, run, {}});
            write_scripts();
        }
    });
}

// Leaves the plan as it is, so the scripts still attempt this run. A background one has no Wait,
// so steps_to_the_end closes it.
void ReplayRecorder::run_not_started(std::size_t run, const platform::IoError& error) noexcept {
    record([&] { write_exit_code(run, "none: not started: " + error.diagnostic()); });
}

void ReplayRecorder::wait_failed(std::size_t run, const platform::IoError& error) noexcept {
    record([&] {
        write_exit_code(run, "none: waiting for it failed: " + error.diagnostic());
        // Recorded although the wait failed: without this step, steps_to_the_end would count the
        // run as still open and the replay would abandon it at the end.
        plan_.steps.push_back({ReplayStep::Kind::Wait, run, {}});
        write_scripts();
    });
}

void ReplayRecorder::run_abandoned(std::size_t run) noexcept {
    record([&] {
        write_exit_code(run, "none: the test ended before it waited for it, and the suite killed it");
        // Marks the place among the steps where the run was given up; steps_to_the_end then adds
        // no second Abandon for it.
        plan_.steps.push_back({ReplayStep::Kind::Abandon, run, {}});
        write_scripts();
    });
}

void ReplayRecorder::paused(std::chrono::milliseconds duration) noexcept {
    record([&] {
        plan_.steps.push_back({ReplayStep::Kind::Pause, 0, duration});
        // Before the first run there is no folder to write into. The pause stays in the plan and
        // reaches the scripts with the next write.
        if (started_) {
            write_scripts();
        }
    });
}

void ReplayRecorder::complete() noexcept {
    record([&] {
        // True for a test that recorded no run: it still gets the copy of its home, taken now, and
        // scripts that make no runs. Otherwise the scripts were already written with the last
        // step.
        if (!started_) {
            start_replay();
            write_scripts();
        }
    });
}

}  // namespace suite
