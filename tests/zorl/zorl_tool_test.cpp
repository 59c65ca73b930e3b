// Runs the built tool as a child process in a fresh home and checks whole outputs.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace zorl_test;

// Compared byte for byte: on standard error after a rejected command line and on standard output
// for --help. A change to the tool's help has to be made here too.
const std::string usage_text = R"(Usage: zorl <command> ...
Commands:
  setup <id>                   register a perch
  list                         list the registered perches
  stop <id> | --all            remove one perch, or all of them
  deliver <target> [<sender>]  deliver standard input to a perch
  send <target>                deliver standard input from your own perch
  reply <target> [<own id>]    answer a perch that wrote to you
  poll <id> [--setup]          wait for one message and print it
  session-resume               name the perches to take up again
  cleanup-session              remove the perches of this session
  reboot                       register your own perch again
  live commune <id or text>    deliver standard input to a perch, or say
                               the text to the perch that last wrote to you
  live psyche-download         show your perch and its waiting messages
  live signoff <true|false> [<remark>...]
                               sign off: true removes your perch, false
                               keeps it as "away"
A perch id is up to 128 letters, digits, '.', '_' and '-', and does not begin
with '-'. Your own perch is the one registered while ZORL_SESSION_ID had its
present value.
Exit status: 0 done, 1 failed, 2 usage error, 3 poll timed out.
)";

// Follows the quoted id in a message. An id that begins with '-' gets a different explanation, so
// those cases do not use this text.
const std::string bad_id_advice = ": use letters, digits, '.', '_' and '-', not \".\" or \"..\"\n";

// Follows a perch from setup through listing to removal, and checks both the printed lines and the
// files behind them.
TEST_F(ZorlTool, SetupListStopRoundTrip)
{
    // With nothing registered, the note goes to standard error and standard output stays empty, so
    // a program that reads the list sees no false entry.
    auto out = run({"list"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "No zorls.\n");

    out = run_in_session("s-1", {"setup", "alpha"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "READY:alpha\n");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(fs::is_regular_file(perch("alpha") / "ready"));
    EXPECT_TRUE(fs::is_directory(perch("alpha") / "inbox"));

    const std::string info = read_file(perch("alpha") / "info.json");
    // The pattern fixes the order of the keys and allows no spaces. Its two groups pick out the
    // pid and the start time for the checks below.
    const std::regex shape(
        R"re(\{"zorl_id":"alpha","pid":([0-9]+),"mode":"listen","started":"([0-9-]{10}T[0-9:]{8}Z)","session_id":"s-1","state":"listener"\})re");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(info, parts, shape)) << info;
    EXPECT_GT(std::stoll(parts[1]), 0);
    // The start time is UTC and current: compare with the C library's own conversion.
    std::tm fields{};
    std::istringstream(parts[2].str()) >> std::get_time(&fields, "%Y-%m-%dT%H:%M:%SZ");
    // timegm reads the fields as UTC whatever the machine's time zone, so a local time written
    // with a Z would be off by hours. Five seconds allow for a slow run.
    EXPECT_LE(std::llabs(static_cast<long long>(::timegm(&fields) - std::time(nullptr))), 5) << info;

    ASSERT_EQ(run({"setup", "beta"}).exit_code, 0);
    out = run({"list"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "alpha state=\"listener\" session=\"s-1\" waiting=0\n"
                       "beta state=\"listener\" session=\"\" waiting=0\n");
    EXPECT_EQ(out.err, "");

    out = run({"stop", "alpha"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "STOPPED:alpha\n");
    EXPECT_FALSE(fs::exists(perch("alpha")));
    // The second perch shows that stop with an id leaves the others alone.
    EXPECT_TRUE(fs::exists(perch("beta")));
}

// Stopping is about the end state: when nothing is there to remove, the command still reports
// success, for one id as for --all.
TEST_F(ZorlTool, StopAllAndStopOfUnknownPerchSucceed)
{
    auto out = run({"stop", "--all"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "STOPPED:all\n");

    ASSERT_EQ(run({"setup", "one"}).exit_code, 0);
    ASSERT_EQ(run({"setup", "two"}).exit_code, 0);
    out = run({"stop", "--all"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "STOPPED:all\n");
    // The perches go but their directory stays. is_empty would throw if the nestary itself had
    // been removed.
    EXPECT_TRUE(fs::is_empty(nestary()));

    out = run({"stop", "nosuchid"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "STOPPED:nosuchid\n");
}

TEST_F(ZorlTool, SpooledMessagesReachALaterPollOldestFirst)
{
    ASSERT_EQ(run({"setup", "recvr"}).exit_code, 0);
    auto out = run({"deliver", "recvr", "first"}, "hello world\n");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "SENT:recvr\n");
    EXPECT_EQ(out.out, "");
    // Bytes, not text: a NUL and no final line feed.
    const std::string binary("a\0b", 3);
    // The string was built with its length of 3, since a plain literal would end at the NUL and
    // the test would send one byte.
    ASSERT_EQ(run({"deliver", "recvr", "second"}, binary).exit_code, 0);

    const auto files = inbox_files("recvr");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& name : files) {
        EXPECT_NE(name.front(), '.') << "a temporary file was left behind: " << name;
    }

    // A poll prints one message and ends, so two messages need two polls, and the order in which
    // they come out is the order of delivery.
    out = run({"poll", "recvr"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(masked(out.out), "hello world\n__REPLY_TO__:first\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(out.err, "");
    out = run({"poll", "recvr"});
    EXPECT_EQ(out.exit_code, 0);
    // The body does not end in a line feed, so the poll adds one to put the marker on its own
    // line. "hello world\n" above already had one and gets no second.
    EXPECT_EQ(masked(out.out), binary + "\n__REPLY_TO__:second\n__MESSAGE_ID__:<id>\n");
    EXPECT_TRUE(inbox_files("recvr").empty());
}

TEST_F(ZorlTool, DeliverToUnregisteredPerchFails)
{
    const auto out = run({"deliver", "nosuchid", "fromid"}, "msg\n");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "NO_PERCH:nosuchid\nzorl: no perch nosuchid is registered; nothing was delivered\n");
    // A failed delivery must not create the perch as a side effect, or the next one would be
    // spooled for a reader who never registered.
    EXPECT_FALSE(fs::exists(perch("nosuchid")));
}

// The limit is inclusive: 1048576 bytes pass and 1048577 are refused. Nothing is cut to fit, so
// the inbox must be empty after the refusal.
TEST_F(ZorlTool, OversizedMessageIsRefusedWhole)
{
    ASSERT_EQ(run({"setup", "big"}).exit_code, 0);
    const std::string limit(1024 * 1024, 'x');
    auto out = run({"deliver", "big", "s"}, limit + "y");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "zorl: the message is larger than 1048576 bytes; nothing was delivered\n");
    EXPECT_TRUE(inbox_files("big").empty());

    ASSERT_EQ(run({"deliver", "big", "s"}, limit).exit_code, 0);
    out = run({"poll", "big"});
    EXPECT_EQ(masked(out.out), limit + "\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
}

TEST_F(ZorlTool, DeliverHandsMessageToRunningPoll)
{
    auto poll = start_listening_poll("p2ptest");
    const std::string advert = read_file(perch("p2ptest") / "listener");
    // The advert has four lines: the port, two tokens of 32 hex digits, and the poll's pid with a
    // number after a dot. The pid is matched against the child just started.
    EXPECT_TRUE(std::regex_match(advert, std::regex("[0-9]+\n[0-9a-f]{32}\n[0-9a-f]{32}\n" +
                                                    std::to_string(poll->pid()) + "\\.[0-9]+\n")))
        << advert;
    struct stat info {};
    ASSERT_EQ(::stat((perch("p2ptest") / "listener").c_str(), &info), 0);
    // The advert holds both tokens, so no other user may read it. The mask drops the file type
    // bits from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto out = run({"deliver", "p2ptest", "sender"}, "hello via tcp\n");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "SENT:p2ptest\n");
    // Handed over directly: nothing went through the spool.
    EXPECT_TRUE(inbox_files("p2ptest").empty());

    out = poll->wait();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(masked(out.out), "hello via tcp\n__REPLY_TO__:sender\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(out.err, "");
    // A poll takes its advert away when it ends, so a later delivery does not try a port that
    // nobody serves.
    EXPECT_FALSE(fs::exists(perch("p2ptest") / "listener"));
}

TEST_F(ZorlTool, LargeDirectMessageArrivesWhole)
{
    auto poll = start_listening_poll("bulk");
    std::string body;
    // Counting numbers make a lost, repeated or swapped stretch visible, which a run of one letter
    // would hide. The loop ends at 1048560 bytes or a little more; the last piece has at most 7
    // bytes, so the body stays below the limit of 1048576.
    for (int i = 0; body.size() < 1024 * 1024 - 16; ++i) {
        body += std::to_string(i) + ",";
    }
    ChildOutput delivered;
    // run() returns when the delivery has ended, and the delivery waits for the poll's
    // confirmation. Called on this thread, it would keep the test from reading the poll's output,
    // and a megabyte does not fit into a pipe.
    std::thread deliver([&] { delivered = run({"deliver", "bulk", "s"}, body); });
    const auto polled = poll->wait(); // read while it prints: it confirms only after printing
    // The thread writes the result, so it may be read only after the join.
    deliver.join();
    EXPECT_EQ(delivered.exit_code, 0);
    EXPECT_TRUE(inbox_files("bulk").empty());
    EXPECT_EQ(masked(polled.out), body + "\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
}

// A stranger on the port must neither get an answer nor use up the poll, which still has to print
// the real message that comes later.
TEST_F(ZorlTool, PollRefusesPeerWithoutTokenAndKeepsWaiting)
{
    auto poll = start_listening_poll("guarded");
    const std::string advert = read_file(perch("guarded") / "listener");
    const auto port = static_cast<std::uint16_t>(std::stoul(advert.substr(0, advert.find('\n'))));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    // A whole message goes out in one send: a token not taken from the advert, a sender, the
    // length 5 and five bytes. A poll that looked at the token too late would have everything it
    // needs to print it.
    const std::string hello = "ZORL2 " + std::string(32, '0') + "\nintruder\n5\nhello";
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    char answer[64];
    // 0 means that the poll closed the connection in good order. Silence would end in -1 after 10
    // s, and so would a reset, which Linux sends when a socket is closed with bytes still unread.
    EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0) << "the poll answered a peer without the token";
    ::close(fd);

    EXPECT_EQ(run({"deliver", "guarded", "friend"}, "real\n").err, "SENT:guarded\n");
    const auto out = poll->wait();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(masked(out.out), "real\n__REPLY_TO__:friend\n__MESSAGE_ID__:<id>\n");
    // The refusal is a warning, so the poll still exits with 0 and tells its user that somebody
    // tried.
    EXPECT_EQ(out.err, "zorl: warning: refused a connection that did not present this perch's token\n");
}

// The test plays the listener itself. Both sides have to show a token: the deliverer sends the
// first, and the message may follow only after the second has come back.
TEST_F(ZorlTool, DeliverSpoolsWhenTheListenerCannotProveItself)
{
    ASSERT_EQ(run({"setup", "target"}).exit_code, 0);
    // Some other program on the advertised port: it takes the first token but cannot answer
    // with the second, so it must never see the message.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the system picks a free one and getsockname reads it back
    // for the advert. A fixed port could clash with another program.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the system completes connections by itself, so the deliverer can connect before
    // the test reaches accept.
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string client_token(32, 'a');
    write_file(perch("target") / "listener",
               std::to_string(ntohs(address.sin_port)) + "\n" + client_token + "\n" + std::string(32, 'b') + "\n" +
                   std::to_string(::getpid()) + ".0\n"); // this test process: alive

    Child deliver(tool({"deliver", "target", "s"}, "secret\n"));
    // accept has no time bound of its own, so poll waits up to 10 s first and a deliverer that
    // never connects fails the test instead of hanging it.
    pollfd waiting{server, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "deliver never connected";
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const timeval bound{10, 0}; // a test must not hang on a deliverer that keeps silent
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    std::string seen;
    char buffer[256];
    // TCP keeps no message boundaries, so the line may come in pieces and is gathered up to its
    // line feed.
    while (seen.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    // The first line must come alone. A body sent along with it would already be in the hands of
    // the wrong program.
    EXPECT_EQ(seen, "ZORL2 " + client_token + "\n");
    // The answer is a complete line, so the deliverer is not left waiting, but it is not the 32
    // b's that the advert promises.
    ASSERT_EQ(::send(peer, "cccc\n", 5, 0), 5);
    // Reads on until the deliverer closes the connection, so anything it sent after the wrong
    // answer would be caught in seen.
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(seen, "ZORL2 " + client_token + "\n") << "the message went to an unproven listener";
    ::close(peer);
    ::close(server);
    auto out = deliver.wait();
    EXPECT_EQ(out.exit_code, 0);
    // The sender is told the same as after a direct delivery, because the message is kept in the
    // inbox for a later poll.
    EXPECT_EQ(out.err, "SENT:target\n");

    // A stale advert whose port no longer listens.
    out = run({"deliver", "target", "t"}, "second\n");
    EXPECT_EQ(out.err, "SENT:target\n");
    // One message was spooled after a wrong answer and one after a refused connection. The polls
    // below must print both, in that order.
    EXPECT_EQ(inbox_files("target").size(), 2u);
    fs::remove(perch("target") / "listener");
    EXPECT_EQ(masked(run({"poll", "target"}).out), "secret\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(masked(run({"poll", "target"}).out), "second\n__REPLY_TO__:t\n__MESSAGE_ID__:<id>\n");
}

// A poll has three ways to end without a message, each with its own status: no such perch gives 1,
// time running out gives 3 and a bad time limit gives 1.
TEST_F(ZorlTool, PollFailuresAreBounded)
{
    auto out = run({"poll", "ghost"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "NO_PERCH:ghost\nzorl: perch ghost is not registered; use zorl setup <id> or zorl poll <id> --setup\n");
    EXPECT_FALSE(fs::exists(perch("ghost")));

    auto command = tool({"poll", "quiet", "--setup"});
    // tool() has already set 15000, so this later entry for the same variable must take
    // precedence. The 300 in the expected message confirms it.
    command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "300");
    out = zorl_test::run_child(command);
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "TIMEOUT:quiet\nzorl: no message for quiet within 300 ms\n");
    // A poll that runs out of time withdraws its advert just like one that got a message.
    EXPECT_FALSE(fs::exists(perch("quiet") / "listener"));

    // The values cover an empty text, one below the range, no digits, digits followed by a letter,
    // a sign and a number too large for 64 bits. None may fall back to a default without a word.
    for (const char* bad : {"", "0", "abc", "12x", "-5", "99999999999999999999"}) {
        command = tool({"poll", "quiet"});
        command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", bad);
        out = zorl_test::run_child(command);
        EXPECT_EQ(out.exit_code, 1) << bad;
        EXPECT_EQ(out.err, "zorl: ZORL_POLL_TIMEOUT_MS must be a whole number of milliseconds from 1 to 86400000, not \"" +
                               std::string(bad) + "\"\n");
    }
}

TEST_F(ZorlTool, StoppingAPerchEndsItsPoll)
{
    auto poll = start_listening_poll("brief");
    EXPECT_EQ(run({"stop", "brief"}).exit_code, 0);
    // The bound is well below the poll's own 15 s, so the poll has to notice the removal by itself
    // and not merely run out of time.
    const auto out = poll->wait(std::chrono::milliseconds(5000));
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "zorl: perch brief was stopped while polling\n");
}

TEST_F(ZorlTool, UnsafeIdsAreRefusedAndTouchNothing)
{
    ASSERT_EQ(run({"setup", "ok"}).exit_code, 0);
    // Taken over the whole temporary root, not just the nestary, so a path such as "../x" that got
    // through would show up as well.
    const auto before = tree(root_);
    const std::string dash = ": a perch id may not begin with '-'\n";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Ids that could name something outside the nestary, or read as an option.
    const std::vector<Case> usage_errors = {
        {{"setup", "../x"}, "invalid perch id \"../x\"" + bad_id_advice},
        {{"setup", ""}, "invalid perch id \"\"" + bad_id_advice},
        {{"setup", "."}, "invalid perch id \".\"" + bad_id_advice},
        {{"stop", ".."}, "invalid perch id \"..\"" + bad_id_advice},
        {{"stop", "a/b"}, "invalid perch id \"a/b\"" + bad_id_advice},
        {{"poll", "../../x", "--setup"}, "invalid perch id \"../../x\"" + bad_id_advice},
        {{"deliver", "../ok", "s"}, "invalid target id \"../ok\"" + bad_id_advice},
        {{"deliver", "ok", "../s"}, "invalid sender id \"../s\"" + bad_id_advice},
        {{"send", "/tmp/x"}, "invalid target id \"/tmp/x\"" + bad_id_advice},
        {{"reply", "ok", "a\nb"}, "invalid own id \"a\\nb\"" + bad_id_advice},
        {{"setup", "--all"}, "invalid perch id \"--all\"" + dash},
        {{"setup", "-x"}, "invalid perch id \"-x\"" + dash},
        {{"stop", "-all"}, "invalid perch id \"-all\"" + dash},
        {{"poll", "--all"}, "invalid perch id \"--all\"" + dash},
        {{"poll", "-v", "--setup"}, "invalid perch id \"-v\"" + dash},
        {{"deliver", "--all", "s"}, "invalid target id \"--all\"" + dash},
        {{"deliver", "ok", "-s"}, "invalid sender id \"-s\"" + dash},
        {{"send", "-ok"}, "invalid target id \"-ok\"" + dash},
        {{"reply", "ok", "--me"}, "invalid own id \"--me\"" + dash},
    };
    // These are errors in the command line: status 2 and the usage text. The id is quoted with its
    // line feed written as \n, so the message stays on one line. The input is there to show that a
    // refused delivery does not store it.
    for (const auto& c : usage_errors) {
        const auto out = run(c.args, "body\n");
        EXPECT_EQ(out.exit_code, 2) << c.problem;
        EXPECT_EQ(out.err, "zorl: " + c.problem + usage_text);
        EXPECT_EQ(out.out, "");
    }
    // An id longer than any reader takes is refused before anything is stored or sent.
    const std::string longest(128, 'i');
    // One byte over the limit of 128, made of allowed letters, so the length is the sole reason
    // for the refusal.
    const std::string too_long = longest + "i";
    const std::string refusal = " is 129 bytes long; a perch id has at most 128 bytes, so nothing was done\n";
    const std::vector<Case> failures = {
        {{"setup", too_long}, "perch id" + refusal},
        {{"deliver", "ok", too_long}, "sender id" + refusal},
        {{"deliver", too_long, "s"}, "target id" + refusal},
        {{"reply", "ok", too_long}, "own id" + refusal},
        {{"poll", too_long, "--setup"}, "perch id" + refusal},
    };
    // An id that is too long counts as a failure, not as misuse: status 1 and no usage text,
    // although the tool again does nothing.
    for (const auto& c : failures) {
        const auto out = run(c.args, "body\n");
        EXPECT_EQ(out.exit_code, 1) << c.problem;
        EXPECT_EQ(out.err, "zorl: " + c.problem);
        EXPECT_EQ(out.out, "");
    }
    // One comparison covers both loops, so a single file or directory made by any of the refused
    // commands fails the test.
    EXPECT_EQ(tree(root_), before);
}

TEST_F(ZorlTool, WhatDeliverAcceptsAPollReads)
{
    // The longest sender and the largest body together, spooled and handed over.
    ASSERT_EQ(run({"setup", "ok"}).exit_code, 0);
    // Sender and body are both at their limits, 128 and 1048576 bytes. A reader that bounded the
    // sum too tightly, or counted the marker lines as body, would refuse what deliver had
    // accepted.
    const std::string sender(128, 's');
    const std::string body(1024 * 1024, 'b');
    ASSERT_EQ(run({"deliver", "ok", sender}, body).err, "SENT:ok\n");
    auto out = run({"poll", "ok"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(masked(out.out), body + "\n__REPLY_TO__:" + sender + "\n__MESSAGE_ID__:<id>\n");
    EXPECT_EQ(out.err, "");

    auto poll = start_listening_poll("ok");
    ChildOutput delivered;
    // As with the large direct message, the delivery needs its own thread, because it ends only
    // once the poll's output has been read.
    std::thread deliver([&] { delivered = run({"deliver", "ok", sender}, body); });
    out = poll->wait(); // read while it prints: it confirms only after printing
    deliver.join();
    EXPECT_EQ(delivered.err, "SENT:ok\n");
    EXPECT_EQ(masked(out.out), body + "\n__REPLY_TO__:" + sender + "\n__MESSAGE_ID__:<id>\n");
    EXPECT_TRUE(inbox_files("ok").empty());

    // Words and standard input together can outgrow a message: refused whole.
    ASSERT_EQ(run_in_session("s", {"setup", "me"}).exit_code, 0);
    // Makes "ok" the last to write to "me", so that the text below has somebody to go to and the
    // size is what stops it.
    ASSERT_EQ(run({"deliver", "me", "ok"}, "ping\n").exit_code, 0);
    ASSERT_EQ(run_in_session("s", {"poll", "me"}).exit_code, 0);
    // "hello" and its line feed take 6 bytes and the input 1048573, together 1048579, which is 3
    // over the limit. Each part would pass alone, so the check has to come after they are joined.
    out = run_in_session("s", {"live", "commune", "hello"}, std::string(1024 * 1024 - 3, 'x'));
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "zorl: the message is larger than 1048576 bytes; nothing was delivered\n");
    EXPECT_TRUE(inbox_files("ok").empty());
}

TEST_F(ZorlTool, RejectedCommandLinesShowUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Each message names the form expected for that command. "poll --setup" is a wrong count and
    // not a bad id, since the option does not stand for the perch.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"fly"}, "unknown command \"fly\""},
        {{"setup"}, "wrong number of arguments; expected: zorl setup <id>"},
        {{"setup", "a", "b"}, "wrong number of arguments; expected: zorl setup <id>"},
        {{"list", "x"}, "wrong number of arguments; expected: zorl list"},
        {{"stop"}, "wrong number of arguments; expected: zorl stop <id> | --all"},
        {{"deliver"}, "wrong number of arguments; expected: zorl deliver <target> [<sender>]"},
        {{"deliver", "a", "b", "c"}, "wrong number of arguments; expected: zorl deliver <target> [<sender>]"},
        {{"reply"}, "wrong number of arguments; expected: zorl reply <target> [<own id>]"},
        {{"poll", "--setup"}, "wrong number of arguments; expected: zorl poll <id> [--setup]"},
        {{"reboot", "x"}, "wrong number of arguments; expected: zorl reboot"},
        {{"live"}, "live needs a subcommand: commune, psyche-download or signoff"},
        {{"live", "dance"}, "unknown live subcommand \"dance\""},
        {{"live", "commune"}, "wrong number of arguments; expected: zorl live commune <id or text>"},
        {{"live", "psyche-download", "me"}, "wrong number of arguments; expected: zorl live psyche-download"},
        {{"live", "signoff"}, "wrong number of arguments; expected: zorl live signoff <true|false> [<remark>...]"},
        {{"live", "signoff", "maybe"}, "signoff takes true or false first, not \"maybe\""},
    };
    // No input is given, so a rejected command line has to be reported without one.
    for (const auto& c : cases) {
        const auto out = run(c.args);
        EXPECT_EQ(out.exit_code, 2) << c.problem;
        EXPECT_EQ(out.err, "zorl: " + c.problem + "\n" + usage_text);
    }
    // Asking for help is no error: the same text goes to standard output with status 0.
    const auto help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, usage_text);
}

TEST_F(ZorlTool, CommandsNeedingOwnPerchFailWithoutASession)
{
    // A perch set up without a session must not be taken for the caller's.
    ASSERT_EQ(run({"setup", "targetid"}).exit_code, 0);
    const std::string reason = "zorl: Could not determine your perch: ZORL_SESSION_ID is not set.\n";
    const std::string register_hint = "Register a perch while ZORL_SESSION_ID is set: zorl setup <id>.\n";
    struct Case {
        std::vector<std::string> args;
        std::string hint;
    };
    // The first line of the message is the same for all, while the second names the way out that
    // suits the command, such as giving the sender as an argument.
    const std::vector<Case> cases = {
        {{"deliver", "targetid"},
         "Pass the sender explicitly: zorl deliver <target> <sender>, or use zorl send from a registered session.\n"},
        {{"send", "targetid"},
         "Use zorl send from a registered session, or pass the sender explicitly: zorl deliver <target> <sender>.\n"},
        {{"reply", "targetid"}, "Pass your own id explicitly: zorl reply <target> <own id>.\n"},
        {{"reboot"}, register_hint},
        {{"live", "psyche-download"}, register_hint},
        {{"live", "signoff", "true"}, register_hint},
        {{"live", "signoff", "false", "see", "you"}, register_hint},
        {{"live", "commune", "hello"}, "Name a registered perch to commune with: zorl live commune <id>.\n"},
    };
    for (const auto& c : cases) {
        // A session variable that is set but empty has to count as unset. Otherwise it would match
        // the empty session recorded for "targetid".
        for (const auto& session : {std::optional<std::string>(), std::optional<std::string>("")}) {
            auto out = zorl_test::run_child(tool(c.args, "body", session));
            EXPECT_EQ(out.exit_code, 1) << c.args[0];
            EXPECT_EQ(out.err, reason + c.hint);
        }
    }
    // The failing commands were given a body and an existing target, so they must have stopped
    // before storing anything.
    EXPECT_TRUE(inbox_files("targetid").empty());
}

TEST_F(ZorlTool, OwnPerchFollowsTheSession)
{
    // Both characters need an escape in JSON. The session is found again only if the record is
    // unescaped before it is compared with the variable.
    const std::string odd_session = "a\"b\\c";
    ASSERT_EQ(run_in_session(odd_session, {"setup", "me"}).exit_code, 0);
    EXPECT_NE(read_file(perch("me") / "info.json").find(R"("session_id":"a\"b\\c")"), std::string::npos);
    ASSERT_EQ(run({"setup", "you"}).exit_code, 0);

    auto out = run_in_session(odd_session, {"send", "you"}, "hi\n");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "SENT:you\n");
    // A session with no perch is told apart from one that is not set: the message quotes its
    // value.
    out = run_in_session("elsewhere", {"deliver", "you"}, "hi\n");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "zorl: Could not determine your perch: no perch is registered for session \"elsewhere\".\n"
                       "Pass the sender explicitly: zorl deliver <target> <sender>, or use zorl send from a registered session.\n");
    // The perch name "me" appears as sender though the command did not mention it. It comes from
    // the record that holds the session.
    EXPECT_EQ(masked(run({"poll", "you"}).out), "hi\n__REPLY_TO__:me\n__MESSAGE_ID__:<id>\n");

    // Workers share their parent's session; the parent is the caller's perch.
    write_perch("me-w1", record("me-w1", "a\\\"b\\\\c", "working"));
    // Two records now carry this session, but the one in state "working" is passed over, which
    // leaves a single candidate.
    out = run_in_session(odd_session, {"reboot"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "READY:me\n");

    // record() puts its text in as it stands, so the session is given already escaped: a\"b\\c in
    // the file means a"b\c.
    write_perch("me-twin", record("me-twin", "a\\\"b\\\\c", "listener"));
    // Two perches in state "listener" share the session, and the tool refuses instead of picking
    // one. The list in the message shows the worker too.
    out = run_in_session(odd_session, {"reboot"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "zorl: Could not determine your perch: session \"a\\\"b\\\\c\" has several perches "
                       "(me, me-twin, me-w1).\nRegister a perch while ZORL_SESSION_ID is set: zorl setup <id>.\n");
}

// The first argument is the perch to answer and the second the perch that answers. The reply
// depends on whether the first has written to the second.
TEST_F(ZorlTool, ReplyNeedsAMessageFromTheTarget)
{
    for (const char* id : {"replier", "target", "stranger"}) {
        ASSERT_EQ(run({"setup", id}).exit_code, 0);
    }
    auto out = run({"reply", "target", "replier"}, "too early\n");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "NO_MESSAGES:replier\nzorl: replier has no message from target to reply to\n");

    ASSERT_EQ(run({"deliver", "replier", "target"}, "original message\n").exit_code, 0);
    // A message that still waits in the inbox is enough. It need not have been printed by a poll.
    out = run({"reply", "target", "replier"}, "reply body\n");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "REPLIED:target\n");
    EXPECT_EQ(masked(run({"poll", "target"}).out), "reply body\n__REPLY_TO__:replier\n__MESSAGE_ID__:<id>\n");
    // A message from one perch gives no right to answer another, even though "replier" does have a
    // message waiting.
    EXPECT_EQ(run({"reply", "stranger", "replier"}, "x").err,
              "NO_MESSAGES:replier\nzorl: replier has no message from stranger to reply to\n");

    // Once a poll has taken the message, the perch can still answer it.
    EXPECT_EQ(masked(run({"poll", "replier"}).out), "original message\n__REPLY_TO__:target\n__MESSAGE_ID__:<id>\n");
    // The inbox is empty by now, so who wrote last has to be kept somewhere else in the perch.
    EXPECT_EQ(run({"reply", "target", "replier"}, "later\n").err, "REPLIED:target\n");
    EXPECT_EQ(masked(run({"poll", "target"}).out), "later\n__REPLY_TO__:replier\n__MESSAGE_ID__:<id>\n");
}

TEST_F(ZorlTool, SessionResumeNamesOrdinaryPerchesAndSkipsBrokenRecords)
{
    auto out = run({"session-resume"}, "");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "No zorls.\n");

    // One ordinary perch stands beside a worker and three bad records, so the output shows which
    // are named, which are left out quietly and which bring a warning.
    write_perch("testbird", record("testbird", "test-session", "listener"));
    write_perch("testbird-w1", record("testbird-w1", "test-session", "working"));
    write_perch("broken", "{\"zorl_id\":\"broken\",");
    // The record is well formed but names "other" while its directory is "stray". The two must
    // agree before the tool trusts the record.
    write_perch("stray", record("other", "test-session", "listener"));
    write_perch("deep", "{\"zorl_id\":\"deep\",\"x\":" + std::string(5000, '[')); // no stack overflow
    out = run({"session-resume"}, "");
    EXPECT_EQ(out.exit_code, 0);
    // The worker is left out without a warning, since its record is in order and only its state
    // rules it out. The list below still shows it.
    EXPECT_EQ(out.out, "testbird\n");
    EXPECT_EQ(out.err, "zorl: warning: skipping perch broken: malformed info.json (not a JSON object)\n"
                       "zorl: warning: skipping perch deep: malformed info.json (not a JSON object)\n"
                       "zorl: warning: skipping perch stray: malformed info.json (it names another perch)\n");

    out = run({"list"});
    EXPECT_EQ(out.out, "testbird state=\"listener\" session=\"test-session\" waiting=0\n"
                       "testbird-w1 state=\"working\" session=\"test-session\" waiting=0\n");
}

TEST_F(ZorlTool, CleanupSessionRemovesOnlyThatSession)
{
    // Having no session is reported but is no failure, so the status stays 0.
    auto out = run({"cleanup-session"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "zorl: ZORL_SESSION_ID is not set; there is no session to clean up\n");

    ASSERT_EQ(run_in_session("s1", {"setup", "mine"}).exit_code, 0);
    write_perch("mine-w1", record("mine-w1", "s1", "working"));
    ASSERT_EQ(run_in_session("s2", {"setup", "theirs"}).exit_code, 0);
    ASSERT_EQ(run({"setup", "nobody"}).exit_code, 0);

    // The perch "nobody" was set up without a session and has an empty one on record. A missing
    // variable must not be taken as a match for it.
    EXPECT_EQ(run({"cleanup-session"}).exit_code, 0);
    for (const char* id : {"mine", "mine-w1", "theirs", "nobody"}) {
        EXPECT_TRUE(fs::exists(perch(id) / "ready")) << id << " was removed without a session";
    }

    out = run_in_session("s1", {"cleanup-session"});
    EXPECT_EQ(out.exit_code, 0);
    // The worker has the same session and goes with its parent. Each removed perch gets its own
    // line, in the order of their names.
    EXPECT_EQ(out.err, "STOPPED:mine\nSTOPPED:mine-w1\n");
    EXPECT_FALSE(fs::exists(perch("mine")));
    EXPECT_TRUE(fs::exists(perch("theirs")));
    EXPECT_TRUE(fs::exists(perch("nobody")));
}

// The argument of commune is read in two ways, as a perch when one of that name is registered and
// otherwise as text. The steps build on each other, so their order matters.
TEST_F(ZorlTool, LiveCommands)
{
    ASSERT_EQ(run({"setup", "communer"}).exit_code, 0);
    // Without a session the message still goes to a named perch, from "live".
    auto out = run({"live", "commune", "communer"}, "my commune message");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "SENT:communer\n");
    EXPECT_EQ(masked(run({"poll", "communer"}).out), "my commune message\n__REPLY_TO__:live\n__MESSAGE_ID__:<id>\n");

    // With a session, text goes to whoever wrote last.
    ASSERT_EQ(run_in_session("s", {"setup", "me"}).exit_code, 0);
    // No perch is called "hello", so it is text, and "me" has had no message yet that could tell
    // where to send it.
    out = run_in_session("s", {"live", "commune", "hello"}, "world");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "NO_MESSAGES:me\nzorl: nobody has written to me yet\n");
    ASSERT_EQ(run({"deliver", "me", "communer"}, "ping\n").exit_code, 0);
    EXPECT_EQ(masked(run_in_session("s", {"poll", "me"}).out), "ping\n__REPLY_TO__:communer\n__MESSAGE_ID__:<id>\n");
    // The words are joined with spaces, then come a line feed and the input: "hello there\nworld".
    // The recipient is "communer", whose ping was polled just before.
    out = run_in_session("s", {"live", "commune", "hello", "there"}, "world");
    EXPECT_EQ(out.err, "SENT:communer\n");
    EXPECT_EQ(masked(run({"poll", "communer"}).out), "hello there\nworld\n__REPLY_TO__:me\n__MESSAGE_ID__:<id>\n");

    out = run_in_session("s", {"live", "psyche-download"});
    EXPECT_EQ(out.exit_code, 0);
    // A start time such as 2026-01-01T00:00:00Z has 20 characters. Nothing is waiting, because the
    // ping has been polled, but its sender is still shown as the last.
    EXPECT_TRUE(std::regex_match(out.out, std::regex("perch: me\nstate: \"listener\"\nsession: \"s\"\n"
                                                     "started: \"[0-9T:Z-]{20}\"\nwaiting: 0\nlast_from: communer\n")))
        << out.out;

    out = run_in_session("s", {"live", "signoff", "false", "back", "soon"});
    EXPECT_EQ(out.err, "SIGNED_OFF:me back soon\n");
    // Signing off with false keeps the perch and changes the state in its record. The remark is
    // repeated in the printed line.
    EXPECT_NE(read_file(perch("me") / "info.json").find("\"state\":\"away\""), std::string::npos);
    // The perch is still found by its session although its state is now "away", and true then
    // removes it. Without a remark the line ends right after the id.
    out = run_in_session("s", {"live", "signoff", "true"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "SIGNED_OFF:me\n");
    EXPECT_FALSE(fs::exists(perch("me")));
}

} // namespace
