// A file that a killed writer left half-made is removed by the next deliver or poll of its
// perch; one that a live writer is still making is left for it to finish.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorl_test;

// The files in the making in `dir`: every file is written under a hidden temporary name first.
std::vector<std::string> temporaries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Killed on entering its rename: the temporary file is written whole, never put in place.
constexpr const char* killed_at_first_rename = "inject=rename:signal=SIGKILL:when=1";
constexpr const char* killed_at_second_rename = "inject=rename:signal=SIGKILL:when=2";

TEST_F(ZorlTool, AKilledWritersFileIsRemovedByTheNextDeliverOrPoll)
{
    if (!can_inject_faults()) {
        GTEST_SKIP() << "needs strace and the right to trace";
    }
    struct Case {
        const char* killed; // what is killed before its file is in place
        std::vector<std::string> writer;
        const char* injection;
        const char* dir; // below the perch, where the file is left
        std::vector<std::string> next;
        int next_exit_code;
        std::string next_out;
    };
    const std::string first = "first\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n";
    const std::vector<Case> cases = {
        {"a deliver spooling", {"deliver", "p", "s"}, killed_at_first_rename, "inbox", {"poll", "p"}, 0, first},
        {"a deliver spooling", {"deliver", "p", "s"}, killed_at_first_rename, "inbox", {"deliver", "p", "s"}, 0, ""},
        // Its first rename claims the message, its second puts down whom to reply to.
        {"a poll noting the sender", {"poll", "p"}, killed_at_second_rename, "", {"poll", "p"}, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.killed) + ", then " + c.next[0]);
        ASSERT_EQ(run({"stop", "p"}).exit_code, 0);
        ASSERT_EQ(run({"setup", "p"}).exit_code, 0);
        ASSERT_EQ(run({"deliver", "p", "s"}, "first\n").exit_code, 0);
        const fs::path dir = perch("p") / c.dir;

        auto writer = tool(c.writer, "killed\n");
        writer.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "1");
        const auto killed = run_child(under_strace(writer, c.injection));
        ASSERT_NE(killed.exit_code, 0) << killed.err;
        ASSERT_EQ(temporaries(dir).size(), 1u);

        auto next = tool(c.next, "next\n");
        next.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "1");
        const auto out = run_child(next);
        EXPECT_EQ(out.exit_code, c.next_exit_code) << out.err;
        EXPECT_EQ(masked(out.out), c.next_out);
        EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir).front();
    }
}

TEST_F(ZorlTool, ALiveWritersFileIsLeftToIt)
{
    if (!can_inject_faults()) {
        GTEST_SKIP() << "needs strace and the right to trace";
    }
    ASSERT_EQ(run({"setup", "p"}).exit_code, 0);
    // Held for 2 s on entering its rename, its message written whole under the temporary name.
    Child held(under_strace(tool({"deliver", "p", "s"}, "held\n"), "inject=rename:delay_enter=2000000:when=1"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (temporaries(perch("p") / "inbox").empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto in_the_making = temporaries(perch("p") / "inbox");
    ASSERT_EQ(in_the_making.size(), 1u);

    auto poll = tool({"poll", "p"});
    poll.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "1");
    const auto nothing_yet = run_child(poll);
    EXPECT_EQ(nothing_yet.exit_code, 3) << nothing_yet.err;
    EXPECT_EQ(run({"deliver", "p", "s"}, "other\n").err, "SENT:p\n");
    EXPECT_EQ(temporaries(perch("p") / "inbox"), in_the_making);

    const auto finished = held.wait();
    EXPECT_EQ(finished.exit_code, 0);
    EXPECT_EQ(finished.err, "SENT:p\n");
    std::string printed;
    for (int n = 0; n < 2; ++n) {
        const auto out = run_child(poll);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        printed += out.out;
    }
    // Its name was chosen first, so the held message is the older one.
    EXPECT_EQ(masked(printed), "held\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n"
                               "other\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    EXPECT_TRUE(inbox_files("p").empty()) << inbox_files("p").front();
}

} // namespace
