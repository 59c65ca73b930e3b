// A home goes when its test ends, whatever the tool left in it: on Windows a
// read-only file or directory (which DeleteFile and RemoveDirectory refuse),
// and a file that a process the tool started still holds open when the run
// ends or is killed (Windows deletes no file a process holds open without
// sharing deletion, and a kill closes the files only moments later). The suite
// runs against the scripted fake tool; no home may stay, and no warning show.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_processes.hpp"
#include "list_empty_run.hpp"
#include "scratch_directory.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string label;
    std::string script;
    bool passes;  ///< whether native_list_empty passes
    bool windows_only;
};

const Case cases[] = {
    {"read_only", "list | stderr No zorls.\\n | readonly .claude/locked", true, true},
    // The holder outlives the run by 300 ms: it dies with the run's job (with
    // the run's leftovers on Linux) and its file must be closed by the removal.
    {"held_after_the_run", "list | stderr No zorls.\\n | hold .claude/held 300", true, false},
    // The same after a run killed at its time limit.
    {"held_after_a_kill", "list | readonly .claude/locked | hold .claude/held 300 | sleep 60000", false, true},
    {"held_after_a_kill", "list | hold .claude/held 300 | sleep 60000", false, false},
};

TEST(HomeRemoval, EveryHomeGoesWithoutAWarning) {
    for (const auto& c : cases) {
        if (c.windows_only != system_expectations::windows) {
            continue;
        }
        SCOPED_TRACE(c.label);
        const ScratchDirectory scratch;
        const auto run = list_empty_run::run(scratch.path(), c.script, "2");
        EXPECT_EQ(run.exit_code, std::optional<int>(c.passes ? 0 : 101)) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
        EXPECT_TRUE(fs::is_empty(list_empty_run::temporary(scratch.path()))) << "a test home is left behind";
    }
}

}  // namespace
