// How a poll's listener is seen by others: a dead one is not listening, and a silent peer on
// a live one holds up no delivery.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

using namespace zorl_test;
using Clock = std::chrono::steady_clock;

TEST_F(ZorlTool, OnlyALivePollIsListening)
{
    auto live = start_listening_poll("live");
    // Killed: its advert stays behind.
    auto killed = start_listening_poll("killed");
    killed->send_signal(SIGKILL);
    killed->wait();
    ASSERT_TRUE(fs::exists(perch("killed") / "listener"));
    // A running process (this one) but a port that no longer listens.
    ASSERT_EQ(run({"setup", "closed"}).exit_code, 0);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(socket);
    write_file(perch("closed") / "listener", std::to_string(ntohs(address.sin_port)) + "\n" + std::string(32, 'a') +
                                                 "\n" + std::string(32, 'b') + "\n" + std::to_string(::getpid()) +
                                                 ".0\n");

    auto out = run({"list"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "closed state=\"listener\" session=\"\" waiting=0\n"
                       "killed state=\"listener\" session=\"\" waiting=0\n"
                       "live state=\"listener\" session=\"\" waiting=0 listening\n");
    EXPECT_EQ(out.err, "");

    // Delivery to the dead one is spooled; the live one took no harm from being looked at.
    EXPECT_EQ(run({"deliver", "killed", "s"}, "later\n").err, "SENT:killed\n");
    EXPECT_EQ(inbox_files("killed").size(), 1u);
    EXPECT_EQ(run({"deliver", "live", "s"}, "now\n").err, "SENT:live\n");
    out = live->wait();
    EXPECT_EQ(masked(out.out), "now\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(out.err, "");
}

TEST_F(ZorlTool, SilentPeersHoldUpNoDelivery)
{
    // One silent connection: the delivery after it still goes straight to the poll.
    auto poll = start_listening_poll("quiet");
    const int silent = connect_loopback(listener_port("quiet"));
    ASSERT_GE(silent, 0);
    auto started = Clock::now();
    auto out = run({"deliver", "quiet", "s"}, "first\n");
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_EQ(out.err, "SENT:quiet\n");
    EXPECT_TRUE(inbox_files("quiet").empty());
    EXPECT_EQ(masked(poll->wait().out), "first\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    ::close(silent);

    // More silent connections than a poll serves at once: a delivery is spooled at once instead.
    poll = start_listening_poll("quiet");
    std::vector<int> crowd;
    for (int i = 0; i < 60; ++i) {
        crowd.push_back(connect_loopback(listener_port("quiet")));
        ASSERT_GE(crowd.back(), 0);
    }
    started = Clock::now();
    out = run({"deliver", "quiet", "s"}, "second\n");
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_EQ(out.err, "SENT:quiet\n");
    EXPECT_EQ(masked(poll->wait().out), "second\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    for (const int fd : crowd) {
        ::close(fd);
    }
}

} // namespace
