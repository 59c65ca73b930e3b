// The test home fixture, run in-process: the tree it lays out, byte for byte,
// where it puts the home and that the home goes with everything in it.
#include "tests/file_contents.hpp"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/running/failure.hpp"
#include "runner/running/process_steps.hpp"
#include "scratch_directory.hpp"
#include "suite/fixture.hpp"
#include "suite/process_step.hpp"
#include "suite/session.hpp"
#include "tests/platform/scoped_variable.hpp"
#include "tests/suite/test_programs.hpp"

namespace fs = std::filesystem;

namespace {

using test_files::read_file;

// The fixture works in the session that main installs; here, one with the
// default settings, for every test of this program.
[[maybe_unused]] const bool session_installed = [] {
    suite::install_session(*new suite::Session);
    return true;
}();

// Every entry below `root`: directories as "<dir>", files with their bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).generic_string();
        entries[relative] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
    return entries;
}

TEST(TestHome, HoldsExactlyTheAgentHostTree) {
    const auto home = suite::make_test_home();
    const std::string tool = test_programs::fake_zorl;
    const std::map<std::string, std::string> expected = {
        {".claude", "<dir>"},
        {".claude/settings.json", R"({"env":{"ZORL":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})"},
        {".claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"},
        {".claude/farspan", "<dir>"},
        {".claude/farspan/nestary", "<dir>"},
        {".claude/farspan/status", "<dir>"},
        {".claude/farspan/pulses", "<dir>"},
        {".claude/farspan/logs_latest", "<dir>"},
    };
    EXPECT_EQ(tree(home.path()), expected);
    EXPECT_EQ(fs::file_size(fs::path(home.path()) / ".claude/LIVE_AGENT_IDS.json"), 25u);
}

TEST(TestHome, SettingsNameTheToolWithForwardSlashesAndNothingElseChanged) {
    const struct {
        const char* tool;
        const char* settings;
    } cases[] = {
        {R"(C:\b\zorl.exe)", R"({"env":{"ZORL":"C:/b/zorl.exe","LIVE":"C:/b/zorl.exe live"},"hooks":{}})"},
        {"/opt/zorl/bin/zorl", R"({"env":{"ZORL":"/opt/zorl/bin/zorl","LIVE":"/opt/zorl/bin/zorl live"},"hooks":{}})"},
        {R"(\\host\share\Zoë's tools\zorl.exe)",
         R"({"env":{"ZORL":"//host/share/Zoë's tools/zorl.exe","LIVE":"//host/share/Zoë's tools/zorl.exe live"},"hooks":{}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suite::settings_json(c.tool), c.settings) << c.tool;
    }
}

TEST(TestHome, IsAFreshlyNamedDirectoryInTheTemporaryDirectory) {
    const auto home = suite::make_test_home();
    const fs::path path = home.path();
    EXPECT_TRUE(path.is_absolute()) << path;
    // Compared as normalised paths: fs::equivalent needs file identities, which
    // the Windows C++ library does not give.
    auto normalised = [](const fs::path& directory) {
        const fs::path canonical = fs::weakly_canonical(directory);
        return canonical.has_filename() ? canonical : canonical.parent_path();
    };
    EXPECT_EQ(normalised(path.parent_path()), normalised(fs::temp_directory_path())) << path;
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << path;
}

TEST(TestHome, HomesMadeAtTheSameTimeAreAllDistinct) {
    constexpr int per_thread = 20;
    std::vector<std::unique_ptr<suite::TestHome>> first;
    std::vector<std::unique_ptr<suite::TestHome>> second;
    auto make = [](std::vector<std::unique_ptr<suite::TestHome>>& homes) {
        for (int i = 0; i < per_thread; ++i) {
            homes.push_back(std::make_unique<suite::TestHome>(suite::make_test_home()));
        }
    };
    std::thread other(make, std::ref(second));
    make(first);
    other.join();
    std::set<std::string> paths;
    for (const auto* homes : {&first, &second}) {
        for (const auto& home : *homes) {
            paths.insert(home->path());
        }
    }
    EXPECT_EQ(paths.size(), 2u * per_thread);
}

TEST(TestHome, GoesWithEverythingWrittenInsideButNotWhatLinksPointAt) {
    const ScratchDirectory outside;
    std::ofstream(outside.path() / "keep.txt") << "not the test's";
    std::string path;
    {
        const auto home = suite::make_test_home();
        path = home.path();
        const fs::path perch = fs::path(path) / ".claude/farspan/nestary/p1/inbox";
        fs::create_directories(perch);
        std::ofstream(perch / "message") << "hello";
        std::error_code no_links;
        fs::create_directory_symlink(outside.path(), fs::path(path) / "elsewhere", no_links);
        ASSERT_TRUE(fs::exists(perch / "message"));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(read_file(outside.path() / "keep.txt"), "not the test's");
}

// A home that goes leaves its path at once and is removed on a thread of its
// own; settling waits for that removal, and the suite's own folders go with it.
TEST(TestHome, SettlingWaitsUntilEveryHomeAndTheSuitesFoldersAreGone) {
    std::string path;
    fs::path private_root;
    {
        const auto home = suite::make_test_home();
        path = home.path();
        private_root = fs::path(home.private_folder()).parent_path();
        // Enough to take a while to remove.
        for (int i = 0; i < 50; ++i) {
            const fs::path perch = fs::path(path) / ".claude/farspan/nestary" / ("p" + std::to_string(i)) / "inbox";
            fs::create_directories(perch);
            std::ofstream(perch / "message") << "hello";
        }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    suite::current_session().homes().settle();
    EXPECT_FALSE(fs::exists(fs::symlink_status(private_root))) << private_root;
}

// Started in the background the tool shares the suite's input, so input bytes
// would silently go nowhere: the test fails at the call instead.
TEST(BackgroundTool, RefusesACommandWithInputBytes) {
    const auto home = suite::make_test_home();
    const int line = __LINE__ + 2;
    try {
        suite::start_background_tool(suite::tool_command(home).arg("poll").stdin_bytes(""), "not reached");
        FAIL() << "started";
    } catch (const runner::TestFailure& failure) {
        EXPECT_EQ(failure.message(), "a tool started in the background reads the suite's own standard input; its "
                                     "command cannot give input bytes");
        EXPECT_EQ(failure.where().line, line);
    }
}

// Each tool run reaches the reports that show a test's steps: what it was
// given, how it ended and what it wrote, in the order the runs were made;
// a background run ends as it was waited for or abandoned.
TEST(ToolRunSteps, EachRunReachesTheReportsWithWhatItWasGivenAndGave) {
    const ScratchDirectory scratch;
    {
        std::ofstream script(scratch.path() / "script");
        script << "deliver it's b | stdout out<b> | stderr err | exit 3\n"
                  "poll p | sleep 20 | exit 0\n"
                  "poll q | sleep 10000\n";
    }
    const ScopedVariable script_variable("FAKE_ZORL_SCRIPT", (scratch.path() / "script").string());
    std::vector<runner::ProcessStep> steps;
    std::string home_path;
    {
        const runner::ProcessStepScope scope(&steps);
        const auto home = suite::make_test_home();
        home_path = home.path();
        suite::run_tool(
            suite::tool_command(home).arg("deliver").arg("it's").arg("b").env_remove("ZORL_SESSION_ID").stdin_bytes(
                "hi\n"),
            "not reached");
        auto poll = suite::start_background_tool(suite::tool_command(home).arg("poll").arg("p"), "not reached");
        poll.wait("not reached");
        const auto abandoned =
            suite::start_background_tool(suite::tool_command(home).arg("poll").arg("q"), "not reached");
    }
    ASSERT_EQ(steps.size(), 3u);
    const auto& deliver = steps[0];
    EXPECT_EQ(deliver.command, "zorl deliver 'it'\\''s' b");
    EXPECT_EQ(deliver.environment, (std::vector<std::string>{"set HOME=" + home_path, "remove ZORL_SESSION_ID"}));
    EXPECT_EQ(deliver.input.text, "hi\n");
    EXPECT_FALSE(deliver.background);
    EXPECT_EQ(deliver.exit_code, 3);
    EXPECT_EQ(deliver.ending, "3");
    EXPECT_EQ(deliver.output.text, "out<b>");
    EXPECT_EQ(deliver.output.size, 6u);
    EXPECT_EQ(deliver.errors.text, "err");
    EXPECT_LE(deliver.started, deliver.ended);
    const auto& poll = steps[1];
    EXPECT_EQ(poll.command, "zorl poll p");
    EXPECT_TRUE(poll.background);
    EXPECT_EQ(poll.ending, "0");
    EXPECT_GE(poll.ended - poll.started, std::chrono::milliseconds(20));
    EXPECT_LE(deliver.ended, poll.started);
    const auto& abandoned = steps[2];
    EXPECT_EQ(abandoned.ending, suite::abandoned_ending);
    EXPECT_FALSE(abandoned.exit_code);
    EXPECT_TRUE(abandoned.background);
}

}  // namespace
