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
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;
using system_expectations::windows;

namespace {

using test_files::read_file;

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

TEST(ReplayQuoting, CmdArgumentsKeepCmdOutOfItsQuotingAndGiveTheProgramItsCommandLine) {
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
    EXPECT_EQ(suite::cmd_arguments({"ok", "two\nlines"}), std::nullopt);
    EXPECT_EQ(suite::cmd_arguments({"carriage\rreturn"}), std::nullopt);
}

// Runs the home's replay script with `input` on its standard input.
platform::ProcessResult run_replay(const fs::path& home, const fs::path& work, const std::string& input) {
    platform::ProcessSpec spec = replay_script::run_of(home, work);
    spec.environment = {{"ZORL_SESSION_ID", "from the shell"}};
    spec.input = input;
    return platform::run_process(spec);
}

// A home as the fixture leaves it, enough for a replay.
fs::path make_home(const fs::path& scratch) {
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".claude" / "farspan");
    std::ofstream(home / ".claude" / "settings.json", std::ios::binary) << "{}";
    return home;
}

platform::ProcessSpec child_run(const fs::path& home, std::vector<std::string> arguments) {
    platform::ProcessSpec spec;
    spec.program = FAKE_CHILD;
    spec.arguments = std::move(arguments);
    spec.environment = {{"HOME", home.string()}};
    return spec;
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
    suite::ReplayRecorder recorder("native_replayed", home.string(), recorded.string(), FAKE_CHILD, homes, 32 << 10);
    auto arguments = child_run(home, nasty);
    arguments.input = "given\n";
    recorder.end_run(recorder.begin_run(arguments, false), platform::run_process(arguments));
    auto environment = child_run(home, {"env", "HOME", "ZORL_SESSION_ID"});
    environment.environment.emplace_back("ZORL_SESSION_ID", std::nullopt);
    recorder.end_run(recorder.begin_run(environment, false), platform::run_process(environment));
    // A background run reads the script's own input, as it read the suite's.
    const auto echo = recorder.begin_run(child_run(home, {"echo"}), true);
    recorder.paused(std::chrono::milliseconds(100));
    platform::ProcessResult echoed;
    echoed.exit_code = 0;
    recorder.end_run(echo, echoed);
    fs::rename(recorded, home / "replay");

    const fs::path work = scratch.path() / "work";
    const auto replayed = run_replay(home, work, "the script's input\n");
    ASSERT_EQ(replayed.exit_code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.err, "");

    std::string expected_arguments;
    for (std::size_t i = 1; i < nasty.size(); ++i) {
        expected_arguments += nasty[i] + "\n";
    }
    EXPECT_EQ(read_file(work / "01" / "stdout"), expected_arguments);
    EXPECT_EQ(read_file(work / "01" / "stdout"), read_file(home / "replay" / "01" / "stdout"));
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
    std::ofstream(wrapper, std::ios::binary) << "@\"" << fs::path(FAKE_CHILD).string() << "\" %*\r\n";
    suite::HomeRegistry homes;
    const fs::path recorded = scratch.path() / "private" / "replay";
    fs::create_directories(recorded.parent_path());
    suite::ReplayRecorder recorder("native_replayed", home.string(), recorded.string(), wrapper.string(), homes, 32 << 10);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"args", "one", "two"},
                                                      std::vector<std::string>{"args", "three"}}) {
        const auto spec = child_run(home, arguments);
        recorder.end_run(recorder.begin_run(spec, false), platform::run_process(spec));
    }
    fs::rename(recorded, home / "replay");
    const std::string script = read_file(home / "replay" / "replay.cmd");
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
    EXPECT_EQ(read_file(work / "02" / "exit-code"), "0\r\n");
    EXPECT_EQ(read_file(work / "home" / ".claude" / "farspan" / "hidden" / "record"), "kept");
}

TEST(ReplayScript, CmdStopsAtARunItCannotWriteAndSaysWhy) {
    suite::ReplayPlan plan{"native_x", "C:\\zorl\\zorl.exe", "C:\\tmp\\.tmpAbC123", {}, {}};
    plan.runs.push_back({{"setup", "x"}, {{"HOME", plan.home}}, false});
    plan.runs.push_back({{"deliver", "two\nlines"}, {{"HOME", plan.home}}, false});
    plan.steps = {{suite::ReplayStep::Kind::Run, 0, {}}, {suite::ReplayStep::Kind::Run, 1, {}}};
    const std::string script = suite::replay_cmd(plan);
    const std::string stop = "\r\nrem 02: zorl deliver two?lines\r\n"
                             ">&2 echo run 02 cannot be replayed by cmd: an argument holds a line break; replay.sh can\r\n"
                             "exit /b 1\r\n";
    EXPECT_NE(script.find(stop), std::string::npos) << script;
    EXPECT_NE(script.find("%tool_call%\"%tool%\" setup x <\"%replay%01\\stdin\""), std::string::npos) << script;
    EXPECT_EQ(script.find("\"%tool%\" deliver"), std::string::npos) << script;
    EXPECT_NE(suite::replay_sh(plan).find("'deliver' 'two\nlines'"), std::string::npos);
}

TEST(ReplayScript, ABackgroundRunStillOpenWhenTheRecordingEndsIsKilledAtTheEnd) {
    suite::ReplayPlan plan{"native_x", "/opt/zorl", "/tmp/.tmpAbC123", {}, {}};
    plan.runs.push_back({{"poll", "p"}, {{"HOME", plan.home}}, true});
    plan.steps = {{suite::ReplayStep::Kind::Start, 0, {}}, {suite::ReplayStep::Kind::Pause, 0, std::chrono::milliseconds(1250)}};
    const std::string script = suite::replay_sh(plan);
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
    EXPECT_NE(suite::replay_cmd(plan).find("\r\nping -n 3 127.0.0.1 >nul\r\n"), std::string::npos);
}

}  // namespace
