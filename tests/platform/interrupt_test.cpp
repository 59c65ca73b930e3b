// Interrupts on POSIX systems: the helper program tests/platform/interrupted_program
// is started as a process group of its own and sent signals as a terminal
// sends them, to the whole group.
#include "platform/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "tests/interrupt_target.hpp"
#include "tests/suite/scratch_directory.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using interrupt_target::describe;
using interrupt_target::killed_by;
using interrupt_target::read_file;
using interrupt_target::wait_until;

namespace {

struct Started {
    ScratchDirectory scratch;
    interrupt_target::Group group;

    Started(int clean_up_ms, const std::string& then, std::vector<int> ignored = {})
        : group({.arguments = {INTERRUPTED_PROGRAM, scratch.path().string(), std::to_string(clean_up_ms), then},
                 .ignored_signals = std::move(ignored),
                 .output = scratch.path()}) {}

    bool ready() { return wait_until([this] { return fs::exists(scratch.path() / "ready"); }, 10s); }
    bool cleaning() { return wait_until([this] { return fs::exists(scratch.path() / "cleaning"); }, 5s); }
    std::string file(const std::string& name) const { return read_file(scratch.path() / name); }
};

const std::string once = "x\n";

TEST(Interrupt, CleansUpOnceThenEndsByTheSameSignal) {
    struct Case {
        int signal;
        std::string then;  // what the main thread does once the clean-up has begun
    };
    const Case cases[] = {
        {SIGINT, "wait"},
        {SIGTERM, "wait"},
        {SIGHUP, "wait"},
        // The run reaching its own end during the clean-up does not end the
        // process first, neither through the runner's exit nor through main.
        {SIGINT, "exit-now"},
        {SIGTERM, "return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sigabbrev_np(c.signal)) + " " + c.then);
        Started program(c.then == "wait" ? 0 : 300, c.then);
        ASSERT_TRUE(program.group.started());
        ASSERT_TRUE(program.ready());
        program.group.interrupt(c.signal);
        EXPECT_EQ(describe(program.group.wait(2000ms)), killed_by(c.signal));
        EXPECT_EQ(program.file("cleaning"), once);
        EXPECT_EQ(program.file("cleaned"), once);
        EXPECT_EQ(program.file("stdout") + program.file("stderr"), "");
    }
}

TEST(Interrupt, AskedAgainDuringTheCleanUpIsAbsorbedUntilTheLimit) {
    // A second Ctrl-C, or a SIGTERM after the SIGINT, does not cut the
    // clean-up short: only the limit does, and the first interrupt decides how
    // the program ends.
    for (const int again : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(again));
        Started program(20000, "wait");
        ASSERT_TRUE(program.ready());
        const auto sent = interrupt_target::Clock::now();
        program.group.interrupt(SIGINT);
        ASSERT_TRUE(program.cleaning());
        program.group.interrupt(again);
        EXPECT_EQ(describe(program.group.wait(3000ms)), killed_by(SIGINT));
        EXPECT_GE(interrupt_target::Clock::now() - sent, 1400ms);
        EXPECT_EQ(program.file("cleaned"), "");
    }
}

struct SignalPair {
    int first;
    int second;
};

std::string sent_and_ended(const SignalPair& pair, const std::string& ending) {
    return std::string(sigabbrev_np(pair.first)) + " then " + sigabbrev_np(pair.second) + ": " + ending;
}

TEST(Interrupt, SignalSentOnceTheFirstIsTakenDoesNotDecideTheEnd) {
    // The first interrupt is the first the program takes: once it is no
    // longer pending, any other, whatever its number, comes second.
    const SignalPair pairs[] = {{SIGINT, SIGHUP}, {SIGHUP, SIGINT}, {SIGTERM, SIGHUP}, {SIGHUP, SIGTERM}};
    constexpr int rounds = 25;  // per pair: 100 in all, both orders
    std::map<std::string, int> endings;
    std::map<std::string, int> expected;
    for (const auto& pair : pairs) {
        expected[sent_and_ended(pair, killed_by(pair.first))] = rounds;
        for (int round = 0; round < rounds; ++round) {
            Started program(0, "wait");
            ASSERT_TRUE(program.ready());
            const int pid = program.group.pid();
            program.group.interrupt(pair.first);
            ASSERT_TRUE(wait_until([&] { return !interrupt_target::signal_pending(pid, pair.first); }, 2s));
            program.group.interrupt(pair.second);
            ++endings[sent_and_ended(pair, describe(program.group.wait(2000ms)))];
        }
    }
    EXPECT_EQ(endings, expected);
}

TEST(Interrupt, SignalsPendingTogetherEndByTheLowestNumber) {
    // Two signals that both arrive before the program can take either (here:
    // while it is stopped) carry no order: the system hands pending signals
    // over by number, and so the lower one ends the program.
    const SignalPair pairs[] = {{SIGINT, SIGHUP},  {SIGHUP, SIGINT},  {SIGTERM, SIGHUP},
                                {SIGHUP, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    std::vector<std::string> endings;
    std::vector<std::string> expected;
    for (const auto& pair : pairs) {
        Started program(0, "wait");
        ASSERT_TRUE(program.ready());
        const int pid = program.group.pid();
        program.group.interrupt(SIGSTOP);
        ASSERT_TRUE(wait_until([&] { return interrupt_target::status_field(pid, "State").starts_with("T"); }, 2s));
        program.group.interrupt(pair.first);
        program.group.interrupt(pair.second);
        program.group.interrupt(SIGCONT);
        endings.push_back(sent_and_ended(pair, describe(program.group.wait(2000ms))));
        expected.push_back(sent_and_ended(pair, killed_by(std::min(pair.first, pair.second))));
    }
    EXPECT_EQ(endings, expected);
}

TEST(Interrupt, CleanUpPastItsLimitIsCutShortWithAWarning) {
    // A second hang-up, as a closing terminal and its shell each send one,
    // does not cut the clean-up short: only the limit does.
    Started program(20000, "wait");
    ASSERT_TRUE(program.ready());
    const auto sent = interrupt_target::Clock::now();
    program.group.interrupt(SIGHUP);
    ASSERT_TRUE(program.cleaning());
    program.group.interrupt(SIGHUP);
    EXPECT_EQ(describe(program.group.wait(3000ms)), killed_by(SIGHUP));
    const auto took = interrupt_target::Clock::now() - sent;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_EQ(program.file("cleaned"), "");
    EXPECT_EQ(program.file("stderr"),
              "warning: the clean-up after the interrupt did not finish within 1.5 seconds; test homes or tool "
              "processes may be left behind\n");
}

TEST(Interrupt, SignalIgnoredFromTheStartStaysIgnored) {
    // As under nohup: a hang-up changes nothing, a later SIGTERM still counts.
    Started program(0, "wait", {SIGHUP});
    ASSERT_TRUE(program.ready());
    program.group.interrupt(SIGHUP);
    EXPECT_EQ(describe(program.group.wait(300ms)), "still running");
    EXPECT_EQ(program.file("cleaning"), "");
    program.group.interrupt(SIGTERM);
    EXPECT_EQ(describe(program.group.wait(2000ms)), killed_by(SIGTERM));
    EXPECT_EQ(program.file("cleaned"), once);
}

}  // namespace
