// A tool run's observer: however a run ends, the replay and the reports hear
// of it once, with the same ending.
#include "tests/file_contents.hpp"
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "runner/running/process_steps.hpp"
#include "scratch_directory.hpp"
#include "suite/home_registry.hpp"
#include "suite/replay_recorder.hpp"
#include "suite/tool_run_observer.hpp"

namespace fs = std::filesystem;

namespace {

// Takes one ToolRunObserver per case through a run's ending and compares what two listeners
// recorded: the ProcessStep list behind a ProcessStepScope, and the replay files a ReplayRecorder
// writes. The cases cover a run that exits, times out, cannot start, cannot be waited for or is
// abandoned. Each case has its own scratch directory, registry, recorder and step list, so nothing
// carries over. The observer is moved before it is ended, and both the emptied one and the ended
// one are told of an abandonment that must add nothing.
TEST(ToolRunObserver, EveryEndReachesTheReplayAndTheReportsOnceWithTheSameEnding) {
    const auto error = platform::IoError::with_message(platform::ErrorKind::NotFound, "gone");
    platform::ProcessResult exited;
    exited.exit_code = 4;
    exited.out = "written";
    platform::ProcessResult timed_out;
    timed_out.timed_out = true;
    struct Case {
        const char* what;
        bool background;
        std::function<void(suite::ToolRunObserver&)> end;
        std::string ending;
        std::optional<std::string> written;  // standard output, when the run gave it
    };
    // The first two functions capture the results by reference and move out of them, so each case
    // can be ended only once; a second pass over the list would hand over moved-from results.
    const std::vector<Case> cases = {
        {"exited", false, [&](auto& observer) { observer.ended(std::move(exited)); }, "4", "written"},
        {"timed out", false, [&](auto& observer) { observer.ended(std::move(timed_out)); },
         "none: killed at the suite's time limit", ""},
        {"not started", false, [&](auto& observer) { observer.not_started(error); },
         "none: not started: " + error.diagnostic(), std::nullopt},
        {"wait failed", true, [&](auto& observer) { observer.wait_failed(error); },
         "none: waiting for it failed: " + error.diagnostic(), std::nullopt},
        {"abandoned", true, [&](auto& observer) { observer.abandoned(); },
         "none: the test ended before it waited for it, and the suite killed it", std::nullopt},
    };
    for (const auto& c : cases) {
        const ScratchDirectory scratch;
        const fs::path home = scratch.path() / "home";
        fs::create_directories(home);
        fs::create_directories(scratch.path() / "private");
        suite::HomeRegistry homes;
        suite::ReplayRecorder recorder(
            "native_x", home.string(),
            std::make_shared<const platform::Folder>(platform::Folder::open((scratch.path() / "private").string())),
            "/opt/zorl", homes, 32 << 10);
        platform::ProcessSpec spec;
        spec.program = "/opt/zorl";
        spec.arguments = {"poll", "a b"};
        spec.environment = {{"HOME", home.string()}};
        std::vector<runner::ProcessStep> steps;
        {
            // The block closes before the checks, so a step told by a destructor of either
            // observer would also be counted in the list.
            const runner::ProcessStepScope scope(&steps);
            suite::ToolRunObserver first(spec, c.background, &recorder, 32 << 10);
            suite::ToolRunObserver observer(std::move(first));
            first.abandoned();  // moved from: tells nothing
            c.end(observer);
            observer.abandoned();  // told already, as a background run's end tells it
        }
        // An assertion rather than an expectation, because the lines below index the first step.
        ASSERT_EQ(steps.size(), 1u) << c.what;
        EXPECT_EQ(steps[0].command, "zorl poll 'a b'") << c.what;
        EXPECT_EQ(steps[0].background, c.background) << c.what;
        EXPECT_EQ(steps[0].ending, c.ending) << c.what;
        // The recorder is new in each case, so its one run is always numbered 01.
        const fs::path run = scratch.path() / "private" / "replay" / "01";
        EXPECT_EQ(test_files::read_file(run / "exit-code"), c.ending + "\n") << c.what;
        // An empty text and no text differ: the timed-out run expects empty output, while the last
        // three cases expect no stdout file at all.
        if (c.written) {
            EXPECT_EQ(steps[0].output.text, *c.written) << c.what;
            EXPECT_EQ(test_files::read_file(run / "stdout"), *c.written) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(run / "stdout")) << c.what;
        }
    }
}

}  // namespace
