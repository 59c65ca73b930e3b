#include "suite/replay_cmd.hpp"

#include <algorithm>
#include <variant>

#include "platform/windows_command_line.hpp"

namespace suite {

namespace {
// Text inside the quotes of `set "NAME=text"`: a quote would end them and a
// line break the line; a percent sign is doubled.
std::optional<std::string> cmd_set_value(std::string_view text) {
    if (has_line_break(text) || text.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (const char c : text) {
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
std::variant<CmdRun, std::string> cmd_run(const ReplayRun& run, const ReplayPlan& plan) {
    CmdRun lines;
    for (const auto& [name, value] : net_changes(run)) {
        if (!plain_name(name)) {
            return "it changes a variable whose name cmd cannot say";
        }
        if (sets_home(name, value, plan)) {
            lines.environment.push_back("set \"" + name + "=%home%\"");
        } else if (!value) {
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
    lines.command = "%tool_call%\"%tool%\"" + (arguments->empty() ? "" : " " + *arguments);
    return lines;
}

}  // namespace

std::optional<std::string> cmd_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (has_line_break(argument)) {
            return std::nullopt;
        }
        if (!line.empty()) {
            line += ' ';
        }
        for (const char c : platform::windows_quoted_argument(argument)) {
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

std::string replay_cmd(const ReplayPlan& plan) {
    const std::string test = shown(plan.test);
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
        "rem A tool that is a batch file (.bat, .cmd) runs with call, without which this",
        "rem script would end with the tool's first run; cmd then reads the arguments",
        "rem once more, so that %, ^ and quotes in them may not arrive as recorded.",
        "setlocal EnableExtensions DisableDelayedExpansion",
        "if \"%~1\"==\"--background\" goto :background_%~2",
    };
    std::vector<std::string> background;
    if (const auto tool = cmd_set_value(plan.tool)) {
        lines.push_back("set \"tool=" + *tool + "\"");
    } else {
        lines.push_back(">&2 echo the tool's path holds a quote or a line break, which cmd cannot run; replay.sh can");
        lines.push_back("exit /b 1");
    }
    for (std::string line : {
             "set \"tool_call=\"",
             "for %%t in (\"%tool%\") do for %%x in (.bat .cmd) do if /i \"%%~xt\"==\"%%x\" set \"tool_call=call \"",
             "set \"replay=%~dp0\"",
             "set \"replay_script=%~f0\"",
             "if \"%~1\"==\"\" (set \"work=%TEMP%\\zorl-replay-%RANDOM%%RANDOM%\") else (set \"work=%~f1\")",
             "set \"home=%work%\\home\"",
             "if exist \"%home%\\\" (",
             "  >&2 echo replay: \"%home%\" exists already",
             "  exit /b 1",
             ")",
             // robocopy takes paths past MAX_PATH, where xcopy stops; its exit
             // codes 0 to 7 say what it copied, 8 and above that it failed.
             // Where it is missing (before Vista) or a stub (wine's answers 16),
             // xcopy copies what it can.
             "robocopy \"%replay%initial-home\" \"%home%\" /e /r:0 /w:0 /njh /njs /nfl /ndl /np >nul 2>&1",
             "if errorlevel 8 (",
             "  xcopy \"%replay%initial-home\" \"%home%\\\" /e /i /h /k /q /y >nul",
             "  if errorlevel 1 exit /b 1",
             ")",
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
                background.emplace_back();
                background.push_back(":background_" + folder);
                background.insert(background.end(), cmd.environment.begin(), cmd.environment.end());
                background.push_back(cmd.command + out);
                background.push_back(">\"%work%\\" + folder + "\\exit-code.part\" echo %ERRORLEVEL%");
                background.push_back("move /y \"%work%\\" + folder + "\\exit-code.part\" \"%work%\\" + folder +
                                     "\\exit-code\" >nul");
                background.push_back("exit /b");
            } else {
                lines.push_back("setlocal");
                lines.insert(lines.end(), cmd.environment.begin(), cmd.environment.end());
                lines.push_back(cmd.command + " <\"%replay%" + folder + "\\stdin\"" + out);
                lines.push_back("call :finished " + folder);
                lines.push_back("endlocal");
            }
            break;
        }
        case ReplayStep::Kind::Wait:
            lines.push_back("rem The test waited for run " + folder + ".");
            lines.push_back("call :wait " + folder);
            break;
        case ReplayStep::Kind::Abandon:
            lines.push_back("rem The test ended before it waited for run " + folder + ": the suite killed it.");
            lines.push_back("echo run " + folder +
                            ": the test ended before it waited for it and the suite killed it; cmd cannot, it goes on");
            break;
        case ReplayStep::Kind::Pause: {
            const auto seconds = (std::max<std::chrono::milliseconds::rep>(step.pause.count(), 0) + 999) / 1000;
            lines.push_back("rem The test paused for " + std::to_string(step.pause.count()) + " ms.");
            lines.push_back("ping -n " + std::to_string(seconds + 1) + " 127.0.0.1 >nul");
            break;
        }
        }
    }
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
        s += line + "\r\n";
    }
    return s;
}

}  // namespace suite
