// The replay of a home's tool runs, recorded in-process: the quoting the
// scripts use, and the scripts run by the system's own shell (sh, or cmd on
// Windows) against the fake child, which writes back the arguments and the
// environment it got.
#include "tests/file_contents.hpp"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "replay_script.hpp"
#include "scratch_directory.hpp"
#include "suite/replay_cmd.hpp"
#include "suite/replay_recorder.hpp"
#include "suite/replay_sh.hpp"
#include "suite/sh_quoting.hpp"
#include "suite/tool_run_observer.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;
using system_expectations::windows;

namespace {

using test_files::read_file;

// Between single quotes sh reads each byte as itself, line breaks included; only a single quote
// cannot stand there. It closes the quotes, stands escaped outside them and opens them again: it's
// becomes 'it' then \' then 's', which sh joins into one word. The empty text still needs its pair
// of quotes, or the argument would vanish from the command line.
TEST(ReplayQuoting, ShWordsAreSingleQuotedWithEveryByteAsItIs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", R"('it'\''s')"},
        {"''", R"(''\'''\''')"},
        {"$HOME `x` \"q\" \\ *", "'$HOME `x` \"q\" \\ *'"},
        {"two\nlines", "'two\nlines'"},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(suite::sh_quoted(text), quoted) << text;
    }
}

// Two layers of quoting lie over each other. The inner one is what a Windows program undoes when
// it splits its command line: quotes around an empty argument or one with a space or a quote, and
// backslashes doubled where they stand before a quote. The outer one puts a caret before each
// character cmd would act on, quotes included, so cmd never takes itself to be inside a quoted
// part. For q"x the inner layer gives "q\"x" and the outer ^"q\^"x^".
TEST(ReplayQuoting, CmdArgumentsKeepCmdOutOfItsQuotingAndGiveTheProgramItsCommandLine) {
    // A caret does not shield a percent sign in a batch file, so percent signs are doubled;
    // exclamation marks stay as they are, which holds only while delayed expansion is off. In a\b
    // the backslash stands before no quote and stays single.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"setup", "recvr"}, "setup recvr"},
        {{""}, R"(^"^")"},
        {{"a b"}, R"(^"a b^")"},
        {{"q\"x"}, R"(^"q\^"x^")"},
        {{"back\\\"slash\\"}, R"(^"back\\\^"slash\\^")"},
        {{"a\\b"}, R"(a\b)"},
        {{"a&b|c", "<>", "(x)", "^"}, "a^&b^|c ^<^> ^(x^) ^^"},
        {{"50%", "%PATH%", "!x!"}, "50%% %%PATH%% !x!"},
    };
    for (const auto& [arguments, line] : cases) {
        EXPECT_EQ(suite::cmd_arguments(arguments), line) << line;
    }
    // A line break ends a batch line whatever the quoting, so there is no text to give; one such
    // argument makes the whole list unusable, even after a good one.
    EXPECT_EQ(suite::cmd_arguments({"ok", "two\nlines"}), std::nullopt);
    EXPECT_EQ(suite::cmd_arguments({"carriage\rreturn"}), std::nullopt);
}

// Runs the home's replay script with `input` on its standard input.
platform::ProcessResult run_replay(const fs::path& home, const fs::path& work, const std::string& input) {
    platform::ProcessSpec spec = replay_script::run_of(home, work);
    // The replay starts with the variable set, so a replayed run that prints it as unset shows
    // that the script removed it, not that it was missing from the start.
    spec.environment = {{"ZORL_SESSION_ID", "from the shell"}};
    spec.input = input;
    return platform::run_process(spec);
}

// A home as the fixture leaves it, enough for a replay.
fs::path make_home(const fs::path& scratch) {
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".claude" / "farspan");
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a run or the recorder looks at the home.
    std::ofstream(home / ".claude" / "settings.json", std::ios::binary) << "{}";
    return home;
}

platform::ProcessSpec child_run(const fs::path& home, std::vector<std::string> arguments) {
    platform::ProcessSpec spec;
    spec.program = test_programs::fake_child;
    spec.arguments = std::move(arguments);
    // HOME carries the recorded home's own path; in the scripts it has to come out as the path of
    // the copy under work.
    spec.environment = {{"HOME", home.string()}};
    return spec;
}

// Runs `spec` to its end, observed as the suite observes a tool run.
void recorded_run(suite::ReplayRecorder& recorder, const platform::ProcessSpec& spec) {
    // The observer is made before the process starts and gets the result once it has ended, so the
    // two calls bracket the run. The false marks a run in the foreground.
    suite::ToolRunObserver observer(spec, false, &recorder, 32 << 10);
    observer.ended(platform::run_process(spec));
}

TEST(ReplayScript, RunsTheSameCommandsWithEveryArgumentAsData) {
    const ScratchDirectory scratch;
    const fs::path home = make_home(scratch.path());
    // Every character a shell or cmd could read as something else.
    std::vector<std::string> nasty = {"args",   "",      "a b",     "it's", "$HOME", "`id`", "\"q\"", "\\",
                                      "a\\",    "a\\\"b", "*",       ";",    "|",     "&",    "<>",    "(x)",
                                      "%PATH%", "50%",   "!x!",     "^",    "-u",    "#",    "a=b",   "~"};
    if constexpr (!windows) {
        // A batch line holds neither, and cmd reads its file in a code page.
        nasty.push_back("two\nlines");
        nasty.push_back("z\xc3\xb6rl");
    }
    suite::HomeRegistry homes;
    // Recorded beside the home and moved in afterwards, as for a kept home.
    const fs::path recorded = scratch.path() / "private" / "replay";
    fs::create_directories(recorded.parent_path());
    suite::ReplayRecorder recorder("native_replayed", home.string(),
                                   std::make_shared<const platform::Folder>(
                                       platform::Folder::open(recorded.parent_path().string())),
                                   test_programs::fake_child, homes, 32 << 10);
    auto arguments = child_run(home, nasty);
    // This run has recorded input of its own, so in the replay it does not draw on the script's
    // input, which run 03 must still find whole.
    arguments.input = "given\n";
    recorded_run(recorder, arguments);
    auto environment = child_run(home, {"env", "HOME", "ZORL_SESSION_ID"});
    // nullopt asks for the variable to be removed, not set to an empty text; the fake child then
    // prints it as <unset>.
    environment.environment.emplace_back("ZORL_SESSION_ID", std::nullopt);
    recorded_run(recorder, environment);
    // A background run reads the script's own input, as it read the suite's.
    suite::ToolRunObserver echo(child_run(home, {"echo"}), true, &recorder, 32 << 10);
    // No process stands behind this background run while recording: the observer is opened, a
    // pause of 100 ms is noted, and a result made by hand ends it. The echo child first runs in
    // the replay.
    recorder.paused(std::chrono::milliseconds(100));
    platform::ProcessResult echoed;
    echoed.exit_code = 0;
    echo.ended(std::move(echoed));
    // The script is looked for in the home's replay folder, so the move has to come before the
    // replay. The test made only the parent folder, so the rename also relies on the recorder
    // having made replay itself.
    fs::rename(recorded, home / "replay");

    const fs::path work = scratch.path() / "work";
    const auto replayed = run_replay(home, work, "the script's input\n");
    // A failed replay may leave no files to read, so the test stops here and shows what the script
    // printed.
    ASSERT_EQ(replayed.exit_code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.err, "");

    std::string expected_arguments;
    // The first word, args, picks what the fake child does and is not written back; the words
    // after it come out one to a line.
    for (std::size_t i = 1; i < nasty.size(); ++i) {
        expected_arguments += nasty[i] + "\n";
    }
    EXPECT_EQ(read_file(work / "01" / "stdout"), expected_arguments);
    // The replayed output is held against the wanted text and then against the output kept while
    // recording, so the child got the same arguments both times.
    EXPECT_EQ(read_file(work / "01" / "stdout"), read_file(home / "replay" / "01" / "stdout"));
    // The recorded HOME was the original home; the replayed child gets the copy under work, so it
    // acts on the copy instead of the kept home.
    EXPECT_EQ(read_file(work / "02" / "stdout"),
              "HOME=" + (work / "home").string() + "\nZORL_SESSION_ID=<unset>\n");
    EXPECT_EQ(read_file(work / "03" / "stdout"), "the script's input\n");
    // The copy of the home is the home before the first run.
    EXPECT_EQ(read_file(work / "home" / ".claude" / "settings.json"), "{}");
    EXPECT_FALSE(fs::exists(work / "home" / "replay"));
}

// A batch tool (the tool's path changed at the top of the script) is run with
// call, without which the script would end with its first run; the home is
// copied by robocopy, which takes paths past MAX_PATH.
TEST(ReplayScript, CmdReplaysEveryRunOfABatchTool) {
    const ScratchDirectory scratch;
    const fs::path home = make_home(scratch.path());
    fs::create_directories(home / ".claude" / "farspan" / "hidden");
    std::ofstream(home / ".claude" / "farspan" / "hidden" / "record", std::ios::binary) << "kept";
    const fs::path wrapper = scratch.path() / "zorl.cmd";
    // The wrapper hands all its arguments on to the fake child, and the leading @ keeps cmd from
    // printing the line into the replayed output.
    std::ofstream(wrapper, std::ios::binary) << "@\"" << fs::path(test_programs::fake_child).string() << "\" %*\r\n";
    suite::HomeRegistry homes;
    const fs::path recorded = scratch.path() / "private" / "replay";
    fs::create_directories(recorded.parent_path());
    suite::ReplayRecorder recorder("native_replayed", home.string(),
                                   std::make_shared<const platform::Folder>(
                                       platform::Folder::open(recorded.parent_path().string())),
                                   wrapper.string(), homes, 32 << 10);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"args", "one", "two"},
                                                      std::vector<std::string>{"args", "three"}}) {
        // The spec still names the fake child as its program, so the recording works on any
        // system; only the script goes through the wrapper, the tool path given to the recorder.
        // The second run is what shows that the script came back from the first.
        const auto spec = child_run(home, arguments);
        recorded_run(recorder, spec);
    }
    fs::rename(recorded, home / "replay");
    // replay.cmd is written on systems without cmd too, so its text is checked before the early
    // return; only running it needs Windows.
    const std::string script = read_file(home / "replay" / "replay.cmd");
    // %replay% is joined to 01 with nothing between them, so its value has to end in a backslash,
    // whereas %work% is followed by one in the script.
    EXPECT_NE(script.find("\r\n%tool_call%\"%tool%\" args one two <\"%replay%01\\stdin\""), std::string::npos)
        << script;
    EXPECT_NE(script.find("\r\nrobocopy \"%replay%initial-home\" \"%home%\" /e "), std::string::npos) << script;
    if (!windows) {
        return;  // replay.sh runs any tool as it is
    }
    const fs::path work = scratch.path() / "work";
    const auto replayed = run_replay(home, work, "");
    ASSERT_EQ(replayed.exit_code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(read_file(work / "01" / "stdout"), "one\ntwo\n");
    EXPECT_EQ(read_file(work / "02" / "stdout"), "three\n");
    // cmd's echo ends the number with a carriage return and a line feed.
    EXPECT_EQ(read_file(work / "02" / "exit-code"), "0\r\n");
    EXPECT_EQ(read_file(work / "home" / ".claude" / "farspan" / "hidden" / "record"), "kept");
}

TEST(ReplayScript, CmdStopsAtARunItCannotWriteAndSaysWhy) {
    suite::ReplayPlan plan{"native_x", "C:\\zorl\\zorl.exe", "C:\\tmp\\.tmpAbC123", {}, {}};
    plan.runs.push_back({{"setup", "x"}, {{"HOME", plan.home}}, false});
    plan.runs.push_back({{"deliver", "two\nlines"}, {{"HOME", plan.home}}, false});
    // A step names its run by an index from 0, while the scripts number runs from 01: index 0 is
    // folder 01 and index 1 is folder 02.
    plan.steps = {{suite::ReplayStep::Kind::Run, 0, {}}, {suite::ReplayStep::Kind::Run, 1, {}}};
    const std::string script = suite::replay_cmd(plan);
    // The rem line shows a question mark for the line break, since the rest of a broken comment
    // would be run as a command. The script ends with 1, so a replay cut short here is not taken
    // for a complete one.
    const std::string stop = "\r\nrem 02: zorl deliver two?lines\r\n"
                             ">&2 echo run 02 cannot be replayed by cmd: an argument holds a line break; replay.sh can\r\n"
                             "exit /b 1\r\n";
    EXPECT_NE(script.find(stop), std::string::npos) << script;
    EXPECT_NE(script.find("%tool_call%\"%tool%\" setup x <\"%replay%01\\stdin\""), std::string::npos) << script;
    // The run that cannot be written leaves no call of the tool behind, not even a shortened one,
    // while run 01 before it is still replayed.
    EXPECT_EQ(script.find("\"%tool%\" deliver"), std::string::npos) << script;
    // sh takes the same argument, as a line break between single quotes is plain data to it.
    EXPECT_NE(suite::replay_sh(plan).find("'deliver' 'two\nlines'"), std::string::npos);
}

// A run neither dialect can make (a variable name neither can say) ends both
// scripts there; replay.cmd still shows the steps after it to its reader.
TEST(ReplayScript, ARunNeitherDialectCanMakeEndsBothScripts) {
    suite::ReplayPlan plan{"native_x", "/opt/zorl", "/tmp/.tmpAbC123", {}, {}};
    // The space in A B is what makes the name unusable. HOME beside it is fine, yet one bad name
    // is enough to keep the whole run out of the script.
    plan.runs.push_back({{"setup", "x"}, {{"HOME", plan.home}, {"A B", "c"}}, false});
    plan.runs.push_back({{"list"}, {{"HOME", plan.home}}, false});
    plan.steps = {{suite::ReplayStep::Kind::Run, 0, {}}, {suite::ReplayStep::Kind::Run, 1, {}}};
    const std::string sh = suite::replay_sh(plan);
    const std::string sh_tail =
        "\n# 01: zorl setup x\n"
        "echo \"run 01 cannot be replayed by sh: it changes a variable whose name sh cannot say\" >&2\n"
        "exit 1\n";
    // The sizes are compared first because a script shorter than its tail would wrap the unsigned
    // difference and make substr throw. Matching the tail shows that nothing of run 02 follows
    // exit 1.
    ASSERT_GE(sh.size(), sh_tail.size());
    EXPECT_EQ(sh.substr(sh.size() - sh_tail.size()), sh_tail);
    const std::string cmd = suite::replay_cmd(plan);
    // The exit line keeps cmd from reaching run 02, which is there to be read. A foreground run
    // sets its variables between setlocal and endlocal, so they do not leak into the next run.
    const std::string cmd_steps =
        "\r\nrem 01: zorl setup x\r\n"
        ">&2 echo run 01 cannot be replayed by cmd: it changes a variable whose name cmd cannot say; replay.sh can\r\n"
        "exit /b 1\r\n"
        "\r\nrem 02: zorl list\r\n"
        "mkdir \"%work%\\02\"\r\n"
        "setlocal\r\n"
        "set \"HOME=%home%\"\r\n"
        "%tool_call%\"%tool%\" list <\"%replay%02\\stdin\" >\"%work%\\02\\stdout\" 2>\"%work%\\02\\stderr\"\r\n"
        "call :finished 02\r\n"
        "endlocal\r\n";
    EXPECT_NE(cmd.find(cmd_steps), std::string::npos) << cmd;
}

TEST(ReplayScript, ABackgroundRunStillOpenWhenTheRecordingEndsIsKilledAtTheEnd) {
    suite::ReplayPlan plan{"native_x", "/opt/zorl", "/tmp/.tmpAbC123", {}, {}};
    plan.runs.push_back({{"poll", "p"}, {{"HOME", plan.home}}, true});
    // The run is started but has no Wait or Abandon step, so the script writer has to find it
    // still open and end it after the last step.
    plan.steps = {{suite::ReplayStep::Kind::Start, 0, {}}, {suite::ReplayStep::Kind::Pause, 0, std::chrono::milliseconds(1250)}};
    const std::string script = suite::replay_sh(plan);
    // exec replaces the subshell with the tool, so the number in $! is the tool's own and the kill
    // reaches it. Descriptor 3 carries the script's input, since sh would otherwise give a
    // background command an empty one; 3<&- then closes the spare copy. The shell's word about the
    // killed process goes to /dev/null, and $? is what wait returned: 128 + 9 = 137 for a process
    // ended by KILL.
    const std::string tail = "\n# 01: zorl poll p, in the background\n"
                             "mkdir \"$work/01\"\n"
                             "(export HOME=\"$home\"; exec \"$tool\" 'poll' 'p') <&3 3<&- >\"$work/01/stdout\" 2>\"$work/01/stderr\" &\n"
                             "run_01=$!\n"
                             "\n# The test paused for 1250 ms.\n"
                             "sleep 1.25\n"
                             "\n# The test ended before it waited for run 01: the suite killed it.\n"
                             "{ kill -KILL \"$run_01\"; wait \"$run_01\"; } 2>/dev/null\n"
                             "finished 01 $?\n";
    ASSERT_GE(script.size(), tail.size());
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
    // ping sends its requests about a second apart, so n of them last n - 1 seconds: 1250 ms is
    // rounded up to 2 seconds, which takes 3 requests.
    EXPECT_NE(suite::replay_cmd(plan).find("\r\nping -n 3 127.0.0.1 >nul\r\n"), std::string::npos);
}

// What a script writes between its fixed preamble and its fixed epilogue, and
// after the epilogue, for a plan with every kind of step: a foreground run
// that changes the environment, background runs waited for, abandoned and left
// open at the end, and a pause.
TEST(ReplayScript, EachDialectWritesEveryKindOfStepBetweenItsPreambleAndItsEpilogue) {
    using Kind = suite::ReplayStep::Kind;
    suite::ReplayPlan plan{"native_poll_and_deliver", "/opt/zorl/zorl", "/tmp/.tmpAbC123", {}, {}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> home = {{"HOME", plan.home}};
    // One run with three kinds of change: HOME, which becomes the copy's path, a variable removed,
    // and a value with a percent sign and a single quote. sh has to break its quotes for the
    // single quote, cmd has to double the percent sign.
    plan.runs.push_back(
        {{"setup", "recvr"}, {{"HOME", plan.home}, {"ZORL_SESSION_ID", std::nullopt}, {"LANG", "50% it's"}}, false});
    plan.runs.push_back({{"poll", "p2ptest", "--setup"}, home, true});
    plan.runs.push_back({{"deliver", "p2ptest", "a b"}, home, false});
    plan.runs.push_back({{"poll", "late"}, home, true});
    plan.runs.push_back({{"poll", "last"}, home, true});
    // Run 1 is started, overlapped by run 2 and then waited for. Run 3 has an Abandon step, so its
    // kill comes right after the pause; run 4 is ended by no step, so the scripts deal with it
    // last. In the scripts these are runs 02, 03, 04 and 05.
    plan.steps = {{Kind::Run, 0, {}},   {Kind::Start, 1, {}}, {Kind::Run, 2, {}},
                  {Kind::Wait, 1, {}},  {Kind::Start, 3, {}}, {Kind::Pause, 0, std::chrono::milliseconds(1500)},
                  {Kind::Abandon, 3, {}}, {Kind::Start, 4, {}}};
    // The text after the first `from` up to the next `to` (the end when empty).
    const auto between = [](const std::string& script, const std::string& from, const std::string& to) {
        const auto start = script.find(from);
        if (start == std::string::npos) {
            // A mark that is not found gives a text naming it, so the comparison fails and prints
            // which mark is missing.
            return "no " + from;
        }
        // The search for the end begins past the first mark, so the same text earlier in the
        // script does not count.
        const auto end = to.empty() ? script.size() : script.find(to, start + from.size());
        return end == std::string::npos ? "no " + to : script.substr(start + from.size(), end - start - from.size());
    };
    // cmd's lines end with a carriage return and a line feed.
    const auto crlf = [](std::string_view lines) {
        std::string text;
        for (const char c : lines) {
            text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return text;
    };
    // sh has no epilogue: the script ends with the steps.
    EXPECT_EQ(between(suite::replay_sh(plan), "\necho \"replaying native_poll_and_deliver in $work\"\n", ""),
              R"sh(
# 01: zorl setup recvr
mkdir "$work/01"
(export HOME="$home"; unset ZORL_SESSION_ID; export LANG='50% it'\''s'; exec "$tool" 'setup' 'recvr') <"$replay/01/stdin" >"$work/01/stdout" 2>"$work/01/stderr" 3<&-
finished 01 $?

# 02: zorl poll p2ptest --setup, in the background
mkdir "$work/02"
(export HOME="$home"; exec "$tool" 'poll' 'p2ptest' '--setup') <&3 3<&- >"$work/02/stdout" 2>"$work/02/stderr" &
run_02=$!

# 03: zorl deliver p2ptest a b
mkdir "$work/03"
(export HOME="$home"; exec "$tool" 'deliver' 'p2ptest' 'a b') <"$replay/03/stdin" >"$work/03/stdout" 2>"$work/03/stderr" 3<&-
finished 03 $?

# The test waited for run 02.
wait "$run_02"
finished 02 $?

# 04: zorl poll late, in the background
mkdir "$work/04"
(export HOME="$home"; exec "$tool" 'poll' 'late') <&3 3<&- >"$work/04/stdout" 2>"$work/04/stderr" &
run_04=$!

# The test paused for 1500 ms.
sleep 1.5

# The test ended before it waited for run 04: the suite killed it.
{ kill -KILL "$run_04"; wait "$run_04"; } 2>/dev/null
finished 04 $?

# 05: zorl poll last, in the background
mkdir "$work/05"
(export HOME="$home"; exec "$tool" 'poll' 'last') <&3 3<&- >"$work/05/stdout" 2>"$work/05/stderr" &
run_05=$!

# The test ended before it waited for run 05: the suite killed it.
{ kill -KILL "$run_05"; wait "$run_05"; } 2>/dev/null
finished 05 $?
)sh");
    // For a background run the script starts itself again with --background and the run's number,
    // and the labels past the epilogue hold what that second cmd does. The doubled percent signs
    // leave %replay_script% for the second cmd to expand. Being a process of its own, it can set
    // variables without setlocal, and having no < on its tool line, the tool reads the input the
    // script was given.
    const std::string cmd = suite::replay_cmd(plan);
    // A background run's exit code goes to exit-code.part and is then moved, so a file named
    // exit-code is complete as soon as it exists. The redirection stands in front of echo because
    // a digit right before > would be read as a handle number. Where sh kills runs 04 and 05, cmd
    // only prints a notice and lets them go on.
    EXPECT_EQ(between(cmd, "\r\necho replaying native_poll_and_deliver in \"%work%\"\r\n", "\r\nexit /b 0\r\n"),
              crlf(R"cmd(
rem 01: zorl setup recvr
mkdir "%work%\01"
setlocal
set "HOME=%home%"
set "ZORL_SESSION_ID="
set "LANG=50%% it's"
%tool_call%"%tool%" setup recvr <"%replay%01\stdin" >"%work%\01\stdout" 2>"%work%\01\stderr"
call :finished 01
endlocal

rem 02: zorl poll p2ptest --setup, in the background
mkdir "%work%\02"
start "" /b cmd /d /c ""%%replay_script%%" --background 02"

rem 03: zorl deliver p2ptest a b
mkdir "%work%\03"
setlocal
set "HOME=%home%"
%tool_call%"%tool%" deliver p2ptest ^"a b^" <"%replay%03\stdin" >"%work%\03\stdout" 2>"%work%\03\stderr"
call :finished 03
endlocal

rem The test waited for run 02.
call :wait 02

rem 04: zorl poll late, in the background
mkdir "%work%\04"
start "" /b cmd /d /c ""%%replay_script%%" --background 04"

rem The test paused for 1500 ms.
ping -n 3 127.0.0.1 >nul

rem The test ended before it waited for run 04: the suite killed it.
echo run 04: the test ended before it waited for it and the suite killed it; cmd cannot, it goes on

rem 05: zorl poll last, in the background
mkdir "%work%\05"
start "" /b cmd /d /c ""%%replay_script%%" --background 05"

rem The test ended before it waited for run 05: the suite killed it.
echo run 05: the test ended before it waited for it and the suite killed it; cmd cannot, it goes on
)cmd"));
    // Past the epilogue's last line, the labels where the background runs start.
    EXPECT_EQ(between(cmd, "\r\ngoto :wait\r\n", ""), crlf(R"cmd(
:background_02
set "HOME=%home%"
%tool_call%"%tool%" poll p2ptest --setup >"%work%\02\stdout" 2>"%work%\02\stderr"
>"%work%\02\exit-code.part" echo %ERRORLEVEL%
move /y "%work%\02\exit-code.part" "%work%\02\exit-code" >nul
exit /b

:background_04
set "HOME=%home%"
%tool_call%"%tool%" poll late >"%work%\04\stdout" 2>"%work%\04\stderr"
>"%work%\04\exit-code.part" echo %ERRORLEVEL%
move /y "%work%\04\exit-code.part" "%work%\04\exit-code" >nul
exit /b

:background_05
set "HOME=%home%"
%tool_call%"%tool%" poll last >"%work%\05\stdout" 2>"%work%\05\stderr"
>"%work%\05\exit-code.part" echo %ERRORLEVEL%
move /y "%work%\05\exit-code.part" "%work%\05\exit-code" >nul
exit /b
)cmd"));
}
}  // namespace
