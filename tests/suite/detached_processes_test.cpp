// A tool that starts a process which leaves its process group and session
// (setsid, a double fork through setsid, daemon(3); on Windows a process that
// asks to break away from its job) must not leave it running: the suite ends
// every process a tool run started with the run. The suite runs against the
// scripted fake tool, whose processes note their ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_processes.hpp"
#include "list_empty_run.hpp"
#include "scratch_directory.hpp"
#include "tests/file_contents.hpp"

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string label;
    std::string script;
    bool passes;  ///< whether native_list_empty passes
};

const Case cases[] = {
    // The detached process holds the run's output: the run ends after its grace.
    {"detach_in_the_foreground", "list | stderr No zorls.\\n | detach 60000", true},
    // Its output on the null device, its parent gone: the run ends at once.
    {"double_detach_in_the_foreground", "list | stderr No zorls.\\n | double-detach 60000", true},
    // Beside a tool that hangs until the time limit kills it.
    {"detach_beside_a_hang", "list | detach 60000 | sleep 60000", false},
    {"double_detach_beside_a_hang", "list | double-detach 60000 | sleep 60000", false},
};

TEST(DetachedProcesses, EndWithTheToolRunThatStartedThem) {
    if (!DETACHED_PROCESSES_END) {
        GTEST_SKIP() << "the portable fallbacks cannot reach a process that left its group";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScratchDirectory scratch;
        const auto run = list_empty_run::run(scratch.path(), c.script, "5");
        EXPECT_EQ(run.exit_code, std::optional<int>(c.passes ? 0 : 101)) << run.out << run.err;
        // The tool and the detached process noted themselves.
        std::ifstream pids(scratch.path() / "pids");
        std::size_t noted = 0;
        for (long long pid = 0; pids >> pid;) {
            ++noted;
        }
        EXPECT_EQ(noted, 2u) << test_files::read_file(scratch.path() / "pids");
        EXPECT_EQ(fake_processes::left_running(scratch.path() / "pids"), std::vector<long long>{});
        EXPECT_TRUE(fs::is_empty(list_empty_run::temporary(scratch.path()))) << "a test home is left behind";
    }
}

}  // namespace
