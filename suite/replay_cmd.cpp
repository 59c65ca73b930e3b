#include "suite/replay_cmd.hpp"

#include <algorithm>
#include <variant>

#include "platform/windows_command_line.hpp"

namespace suite {

namespace {
// Up to the first step. {test} is the test's name as shown, {tool} the line
// that sets the tool's path, or the lines that stop the script when cmd
// cannot hold it. The replay proper is a subroutine, so that every way it
// ends comes back to the line that restores the console's code page. robocopy takes paths past MAX_PATH, where xcopy stops; its
// exit codes 0 to 7 say what it copied, 8 and above that it failed. Where it
// is missing (before Vista) or a stub (wine's answers 16), xcopy copies what
// it can.
constexpr std::string_view preamble = R"cmd(@echo off
rem Replays the tool runs of the test {test} as the native_zorl suite
rem made them, against a fresh copy of its home as it was before the first run
rem (initial-home\ beside this script). What the runs were given and gave back
rem in the test is in the numbered folders beside this script.
rem
rem   replay.cmd [DIRECTORY]
rem
rem DIRECTORY (default: a new folder in %TEMP%) receives the copy of the home,
rem home\, and what each run writes: NN\stdout, NN\stderr and NN\exit-code.
rem Background runs read this script's standard input, as they read the suite's.
rem cmd pauses in whole seconds only: a pause is rounded up to the next second.
rem A tool that is a batch file (.bat, .cmd) runs with call, without which this
rem script would end with the tool's first run; cmd then reads the arguments
rem once more, so that %, ^ and quotes in them may not arrive as recorded.
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="--background" goto :background_%~2
set "replay=%~dp0"
set "replay_script=%~f0"
if "%~1"=="" (set "work=%TEMP%\zorl-replay-%RANDOM%%RANDOM%") else (set "work=%~f1")
rem cmd reads each line of a batch file when it comes to it, in the console's
rem code page. This script is UTF-8: the lines after chcp are read as such, so
rem that a path or a value outside ASCII arrives as recorded, and the console
rem gets its own code page back however the replay ends.
set "replay_code_page="
for /f "tokens=*" %%l in ('chcp 2^>nul') do for %%w in (%%l) do set "replay_code_page=%%w"
if defined replay_code_page set "replay_code_page=%replay_code_page:.=%"
chcp 65001 >nul 2>&1
call :replay
set "replay_exit=%ERRORLEVEL%"
if defined replay_code_page chcp %replay_code_page% >nul 2>&1
exit /b %replay_exit%

:replay
{tool}
set "tool_call="
for %%t in ("%tool%") do for %%x in (.bat .cmd) do if /i "%%~xt"=="%%x" set "tool_call=call "
set "home=%work%\home"
if exist "%home%\" (
  >&2 echo replay: "%home%" exists already
  exit /b 1
)
robocopy "%replay%initial-home" "%home%" /e /r:0 /w:0 /njh /njs /nfl /ndl /np >nul 2>&1
if errorlevel 8 (
  xcopy "%replay%initial-home" "%home%\" /e /i /h /k /q /y >nul
  if errorlevel 1 exit /b 1
)
echo replaying {test} in "%work%"
)cmd";
// After the last step, a blank line first: the end of the foreground, then
// the labels that the runs call and the background runs start at.
constexpr std::string_view epilogue = R"cmd(
exit /b 0

:finished
>"%work%\%~1\exit-code" echo %ERRORLEVEL%
:report
set "replay_code="
set /p "replay_code=" <"%work%\%~1\exit-code"
<nul set /p "=run %~1: exit code %replay_code%; in the test: "
if exist "%replay%%~1\exit-code" (type "%replay%%~1\exit-code") else (echo not recorded)
exit /b

:wait
if exist "%work%\%~1\exit-code" goto :report
ping -n 2 127.0.0.1 >nul
goto :wait
)cmd";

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

class CmdSteps final : public ReplayStepWriter {
public:
    CmdSteps(ScriptText& script, ScriptText& background, const ReplayPlan& plan)
        : script_(script), background_(background), plan_(plan) {}

    bool run(const ReplayRun& run, const std::string& folder) override {
        const auto cmd = begin_run(run, folder);
        if (!cmd) {
            return false;
        }
        script_.line("setlocal");
        for (const auto& line : cmd->environment) {
            script_.line(line);
        }
        script_.line(cmd->command + " <\"%replay%" + folder + "\\stdin\"" + streams(folder));
        script_.line("call :finished " + folder);
        script_.line("endlocal");
        return true;
    }

    bool start(const ReplayRun& run, const std::string& folder) override {
        const auto cmd = begin_run(run, folder);
        if (!cmd) {
            return false;
        }
        // A cmd of its own runs this script again at the run's label; the
        // script's path goes through the environment, where cmd does not
        // parse it.
        script_.line("start \"\" /b cmd /d /c \"\"%%replay_script%%\" --background " + folder + "\"");
        background_.line("");
        background_.line(":background_" + folder);
        for (const auto& line : cmd->environment) {
            background_.line(line);
        }
        background_.line(cmd->command + streams(folder));
        background_.line(">\"%work%\\" + folder + "\\exit-code.part\" echo %ERRORLEVEL%");
        background_.line("move /y \"%work%\\" + folder + "\\exit-code.part\" \"%work%\\" + folder + "\\exit-code\" >nul");
        background_.line("exit /b");
        return true;
    }

    void wait(const std::string& folder) override {
        script_.line("call :wait " + folder);
    }

    void abandon(const std::string& folder) override {
        script_.line("echo run " + folder +
                     ": the test ended before it waited for it and the suite killed it; cmd cannot, it goes on");
    }

    void pause(std::chrono::milliseconds pause) override {
        const auto seconds = (std::max<std::chrono::milliseconds::rep>(pause.count(), 0) + 999) / 1000;
        script_.line("ping -n " + std::to_string(seconds + 1) + " 127.0.0.1 >nul");
    }

private:
    static std::string streams(const std::string& folder) {
        return " >\"%work%\\" + folder + "\\stdout\" 2>\"%work%\\" + folder + "\\stderr\"";
    }

    // The run's folder, and its lines; or nothing when cmd cannot make the
    // run, after the lines that stop the script there (replay_cmd has the
    // steps after it written all the same, for a reader of the script).
    std::optional<CmdRun> begin_run(const ReplayRun& run, const std::string& folder) {
        auto made = cmd_run(run, plan_);
        if (const auto* reason = std::get_if<std::string>(&made)) {
            script_.line(">&2 echo run " + folder + " cannot be replayed by cmd: " + *reason + "; replay.sh can");
            script_.line("exit /b 1");
            return std::nullopt;
        }
        script_.line("mkdir \"%work%\\" + folder + "\"");
        return std::get<CmdRun>(std::move(made));
    }

    ScriptText& script_;
    ScriptText& background_;
    const ReplayPlan& plan_;
};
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
    const auto tool = cmd_set_value(plan.tool);
    const std::string tool_line =
        tool ? "set \"tool=" + *tool + "\""
             : ">&2 echo the tool's path holds a quote or a line break, which cmd cannot run; replay.sh can\nexit /b 1";
    ScriptText script("\r\n", "rem ");
    script.lines(filled(preamble, {{"{test}", shown(plan.test)}, {"{tool}", tool_line}}));
    // The background runs' labels go after the epilogue, where the foreground never reaches.
    ScriptText background("\r\n", "rem ");
    CmdSteps steps(script, background, plan);
    walk_steps(plan, script, steps, AfterTheEnd::EveryStep);
    script.lines(epilogue);
    script.append(background);
    return std::move(script).take();
}

}  // namespace suite
