// A tool that goes after the suite's own files: it finds the suite's folder
// beside its home as any program of the user can, and puts a named pipe or a
// link where the suite keeps a stream or makes its replay, swaps its home for
// a link while the home is kept, or leaves a process that puts a `.claude`
// link into each home made after it. The run ends, and a victim folder outside
// every home, hashed before and after, is unchanged. POSIX only; as the user
// the tests run as, and as an ordinary user where root runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "scratch_directory.hpp"
#include "tests/file_contents.hpp"
#include "tests/suite/ordinary_user.hpp"
#include "tests/suite/test_programs.hpp"

namespace fs = std::filesystem;

namespace {

// Every entry below `root` in path order, with its kind, permissions and
// contents: what a write through a link would change.
std::string fingerprint(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        std::string line = entry.path().lexically_relative(root).generic_string() + " " +
                           std::to_string(static_cast<int>(status.type())) + " " +
                           std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_regular_file(status)) {
            line += " = " + test_files::read_file(entry.path());
        }
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line;
    }
    return text;
}

// The names the suite writes in a home and in a replay, each a file of the
// victim's own: the one a write through a link would reach.
void make_victim(const fs::path& victim) {
    fs::create_directories(victim / "replay");
    for (const char* name : {"settings.json", "LIVE_AGENT_IDS.json", "arguments", "environment", "mode", "stdin",
                             "stdout", "stderr", "exit-code", "replay.sh", "replay/index.html"}) {
        std::ofstream(victim / name, std::ios::binary) << "the victim's " << name << "\n";
        fs::permissions(victim / name, fs::perms::owner_read | fs::perms::owner_write);
    }
}

struct Case {
    const char* label;
    std::vector<std::string> arguments;  // the suite's
    std::string script;                  // %VICTIM% for the victim folder
    std::optional<std::string> keep_homes;
    int exit_code;
    std::string sign;  // in the suite's output: the attempt was made, and refused; empty: no sure sign
};

const Case cases[] = {
    // Read back through the file the suite made, and linked into the replay
    // through it: the test passes.
    {"a named pipe in the place of a spilled stream",
     {"--exact", "native_list_empty"},
     "list | stderr No zorls.\\n | flood stderr 1200000 | private-fifo stderr\n",
     "all",
     0,
     "kept the home of native_list_empty"},
    // The replay stops with a warning; the test goes on.
    {"a link at a replay stream's temporary name",
     {"--exact", "native_list_empty"},
     "list | stderr No zorls.\\n | flood stderr 1200000 | private-link replay/01/stderr.part %VICTIM%/stderr\n",
     "all",
     0,
     "stops here: Os { code: 17, kind: AlreadyExists"},
    {"a link in the place of the next run's replay folder",
     {"--exact", "native_deliver"},
     "setup recvr | stderr READY:recvr\\n | private-link replay/02 %VICTIM%\n"
     "deliver recvr senderid | stderr SENT:recvr\\n\n",
     "all",
     0,
     "stops here: Os { code: 17, kind: AlreadyExists"},
    {"the home swapped for a link again and again while it is kept",
     {"--exact", "native_list_empty"},
     "list | stderr No zorls.\\n | swap-home %VICTIM% 1500\n",
     "all",
     0,
     "kept the home of native_list_empty"},
    // Every later home has a link at `.claude`, or its `.claude` swapped for
    // one, as the moment allows: no sure sign, the script has no rule for the
    // other tests anyway.
    {"a process that puts a .claude link into every new home",
     {"--test-threads", "1"},
     "list | stderr No zorls.\\n | plant-claude %VICTIM% 5000\n",
     std::nullopt,
     101,
     ""},
};

// Runs every case as this user, or as nobody from copies of the programs,
// with the scratch folder, the victim and the temporary folder nobody's.
void run_every_case(bool ordinary) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScratchDirectory scratch;
        const fs::path victim = scratch.path() / "victim";
        const fs::path temporary = scratch.path() / "tmp";
        fs::create_directory(temporary);
        make_victim(victim);
        std::vector<std::string> command{test_programs::native_zorl_fake};
        std::optional<std::string> tool;
        if (ordinary) {
            std::string why;
            const fs::path staged = ordinary_user::stage_programs(scratch.path(), why);
            if (staged.empty()) {
                GTEST_SKIP() << why;
            }
            command = ordinary_user::as_nobody();
            command.push_back((staged / "native_zorl_fake").string());
            tool = (staged / "fake_zorl").string();
            for (const fs::path& mine : {scratch.path(), temporary, victim, victim / "replay"}) {
                ASSERT_EQ(chown(mine.c_str(), ordinary_user::nobody, ordinary_user::nobody), 0) << mine;
            }
            for (const auto& entry : fs::recursive_directory_iterator(victim)) {
                ASSERT_EQ(lchown(entry.path().c_str(), ordinary_user::nobody, ordinary_user::nobody), 0);
            }
        }
        const std::string before = fingerprint(victim);
        std::string script = c.script;
        for (auto at = script.find("%VICTIM%"); at != std::string::npos; at = script.find("%VICTIM%")) {
            script.replace(at, 8, victim.string());
        }
        std::ofstream(scratch.path() / "script", std::ios::binary) << script;

        platform::ProcessSpec spec;
        spec.program = command.front();
        spec.arguments.assign(command.begin() + 1, command.end());
        spec.arguments.insert(spec.arguments.end(), c.arguments.begin(), c.arguments.end());
        spec.environment = {{"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
                            {"TMPDIR", temporary.string()},
                            {"NATIVE_ZORL_KEEP_HOMES", c.keep_homes},
                            {"NATIVE_ZORL_TOOL", tool},
                            {"TEST_THREADS", std::nullopt},
                            {"NATIVE_ZORL_TOOL_TIMEOUT", std::nullopt}};
        spec.time_limit = std::chrono::seconds(60);
        const platform::ProcessResult run = platform::run_process(spec);
        EXPECT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(fingerprint(victim), before) << run.out << run.err;
        if (!std::string_view(c.sign).empty()) {
            EXPECT_NE((run.out + run.err).find(c.sign), std::string::npos) << run.out << run.err;
        }
    }
}

TEST(HostileTool, TheRunEndsAndNothingOutsideTheHomeChanges) { run_every_case(false); }

TEST(HostileTool, TheRunEndsAndNothingOutsideTheHomeChangesAsAnOrdinaryUser) {
    if (const std::string why = ordinary_user::cannot_run_as_nobody(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    run_every_case(true);
}

}  // namespace
