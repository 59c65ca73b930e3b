// A poll whose silent connections have taken every descriptor it may open neither spins on the
// connections it cannot accept nor stops reading its inbox.
#include "tool_fixture.hpp"

#include "zorl/inbox.hpp"
#include "zorl/message.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace zorl_test;
using Clock = std::chrono::steady_clock;

constexpr int descriptor_limit = 24;
constexpr int silent_connections = 40; // more than the poll can take

// User and system time the process `pid` has used so far.
std::chrono::milliseconds cpu_time(int pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // The state is field 3; user and system time are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        ticks += number >= 14 ? std::stoll(field) : 0;
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Whether the process `pid` has every descriptor below `limit` open, so that it can open no
// more. Descriptors it inherited above the limit do not count.
bool has_no_descriptor_left(int pid, int limit)
{
    int below_limit = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        below_limit += std::stoi(entry.path().filename().string()) < limit ? 1 : 0;
    }
    return below_limit == limit;
}

class Connections {
public:
    Connections(std::uint16_t port, int count)
    {
        for (int i = 0; i < count; ++i) {
            fds_.push_back(connect_loopback(port));
        }
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections()
    {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    [[nodiscard]] bool all_open() const { return std::find(fds_.begin(), fds_.end(), -1) == fds_.end(); }

private:
    std::vector<int> fds_;
};

TEST_F(ZorlTool, APollShortOfDescriptorsIdlesAndStillReadsItsInbox)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers check memory through pipes of their own, which this limit denies";
#endif
    auto command = tool({"poll", "p", "--setup"});
    command.args = {"-c", "ulimit -n " + std::to_string(descriptor_limit) + " && exec \"$0\" \"$@\"", command.program,
                    "poll", "p", "--setup"};
    command.program = "/bin/sh";
    Child poll(command);
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(perch("p") / "listener") && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Connections silent(listener_port("p"), silent_connections);
    ASSERT_TRUE(silent.all_open());
    // The poll takes connections until it has no descriptor left; the rest keep waiting.
    bool starved = false;
    while (!starved && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        starved = has_no_descriptor_left(poll.pid(), descriptor_limit);
    }
    ASSERT_TRUE(starved);

    const auto used_before = cpu_time(poll.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto used = cpu_time(poll.pid()) - used_before;
    EXPECT_LE(used.count(), 100) << "ms of processor time in 1500 ms of waiting";

    // Silent connections hold their descriptors for 5 s: this comes well before.
    zorl::Inbox(perch("p") / "inbox").put(zorl::Message{zorl::new_message_id(), "s", "meanwhile\n"});
    const auto spooled = Clock::now();
    const auto out = poll.wait(std::chrono::milliseconds(5000));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - spooled);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(masked(out.out), "meanwhile\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(out.err, "");
    // It looks at its inbox every 200 ms.
    EXPECT_LT(delay.count(), 1000) << "ms from spooling to printing";
}

} // namespace
