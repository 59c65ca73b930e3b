// A call that fails once while a poll takes a spooled message (no descriptor, memory or disk
// left, an I/O error, an interrupted call) loses nothing and sets nothing aside: strace makes
// the n-th call of one kind fail, for every n that a poll printing one message reaches, and
// the faulty poll or the next one must print the message.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorl_test;

struct Fault {
    const char* calls; // a strace syscall set
    const char* error;
};

// For failure messages, instead of the bytes of the struct.
[[maybe_unused]] void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.calls << " failing with " << fault.error;
}

std::string name_of(const ::testing::TestParamInfo<Fault>& info)
{
    std::string name = std::string(info.param.calls) + "_" + info.param.error;
    for (char& c : name) {
        c = c == ',' ? '_' : c;
    }
    return name;
}

class PassingFault : public ZorlTool, public ::testing::WithParamInterface<Fault> {
protected:
    ChildCommand poll(const std::string& id, const std::string& timeout_ms) const
    {
        auto command = tool({"poll", id});
        command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", timeout_ms);
        return command;
    }

    // How many calls of the set a poll makes that prints one spooled message.
    int calls_made() const
    {
        EXPECT_EQ(run({"setup", "count"}).exit_code, 0);
        EXPECT_EQ(run({"deliver", "count", "s"}, "counted\n").err, "SENT:count\n");
        const fs::path trace = root_ / "trace";
        auto command = under_strace(poll("count", "300"), std::string("trace=") + GetParam().calls);
        command.args[2] = trace.string(); // the trace, not /dev/null
        const auto out = run_child(command);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        std::istringstream lines(read_file(trace));
        int calls = 0;
        for (std::string line; std::getline(lines, line);) {
            calls += line.find(" +++ ") == std::string::npos && line.find(" --- ") == std::string::npos ? 1 : 0;
        }
        return calls;
    }
};

TEST_P(PassingFault, TheFaultyPollOrTheNextPrintsTheMessage)
{
    if (!can_inject_faults()) {
        GTEST_SKIP() << "needs strace and the right to trace";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime makes calls of its own (reading its settings, probing memory "
                    "through a pipe), and the faults would hit those";
#endif
    const Fault fault = GetParam();
    const int calls = calls_made();
    ASSERT_GT(calls, 0) << "a poll makes no " << fault.calls << " call";
    for (int n = 1; n <= calls; ++n) {
        const std::string injection =
            std::string("inject=") + fault.calls + ":error=" + fault.error + ":when=" + std::to_string(n);
        SCOPED_TRACE(injection);
        const std::string id = "p" + std::to_string(n);
        const std::string body = "message " + std::to_string(n) + "\n";
        ASSERT_EQ(run({"setup", id}).exit_code, 0);
        ASSERT_EQ(run({"deliver", id, "s"}, body).err, "SENT:" + id + "\n");

        const auto faulty = run_child(under_strace(poll(id, "300"), injection));
        // It prints the message, or reports why not and prints nothing.
        EXPECT_TRUE(faulty.exit_code == 0 ? !faulty.out.empty() : faulty.out.empty() && !faulty.err.empty())
            << "exit " << faulty.exit_code << "\nout: " << faulty.out << "\nerr: " << faulty.err;
        EXPECT_EQ(faulty.err.find("set aside"), std::string::npos) << faulty.err;
        const auto next = run_child(poll(id, "1"));

        EXPECT_EQ(masked(faulty.out + next.out), body + "__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n")
            << "faulty poll's errors: " << faulty.err;
        EXPECT_TRUE(inbox_files(id).empty()) << "left behind: " << inbox_files(id).front();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, PassingFault,
                         ::testing::Values(Fault{"openat", "EMFILE"}, Fault{"openat", "EINTR"},
                                           Fault{"read", "EIO"}, Fault{"read", "EINTR"},
                                           Fault{"fstat,newfstatat", "ENOMEM"}, Fault{"rename", "EIO"},
                                           Fault{"write", "ENOSPC"}),
                         name_of);

} // namespace
