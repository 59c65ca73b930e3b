// Every message is printed at least once, and a second copy carries the first one's id: the
// poll is killed (or held) at each step of taking a message, then fresh polls must make good.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <random>

namespace {

using namespace zorl_test;

enum class Way { Spooled, HandedOver };
enum class Then { Kill, Resume };

struct Window {
    Way way;
    const char* stop_at;
    Then then;
    std::size_t copies; // printed by the poll that was stopped and by the fresh ones together
};

std::string name_of(const Window& window)
{
    return std::string(window.way == Way::Spooled ? "spooled" : "handed over") + ", stopped at " +
           window.stop_at + (window.then == Then::Kill ? ", killed" : ", resumed");
}

class DeliveryGuarantee : public ZorlTool {
protected:
    // Polls `id` until a poll finds nothing; what they printed, together.
    std::string drain(const std::string& id) const
    {
        std::string printed;
        for (;;) {
            auto command = tool({"poll", id});
            command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "300");
            const auto out = zorl_test::run_child(command);
            printed += out.out;
            if (out.exit_code != 0) {
                EXPECT_EQ(out.exit_code, 3) << out.err;
                return printed;
            }
        }
    }
};

TEST_F(DeliveryGuarantee, AStoppedPollLosesNoMessage)
{
    const std::vector<Window> windows = {
        // Claimed, not yet printed: the claim goes back to the inbox.
        {Way::Spooled, "claimed", Then::Kill, 1},
        // Printed, not yet noted as printed: printed again, with the same id.
        {Way::Spooled, "printed", Then::Kill, 2},
        // Noted, claim not yet deleted: the copy is known and dropped.
        {Way::Spooled, "noted", Then::Kill, 1},
        // Received, not yet printed: never confirmed, so the deliverer spooled it.
        {Way::HandedOver, "received", Then::Kill, 1},
        {Way::HandedOver, "printed", Then::Kill, 2},
        {Way::HandedOver, "noted", Then::Kill, 1},
        // Held past the deliverer's wait: it spools, and the late poll prints first.
        {Way::HandedOver, "received", Then::Resume, 1},
    };
    int round = 0;
    for (const auto& window : windows) {
        SCOPED_TRACE(name_of(window));
        const std::string id = "p" + std::to_string(++round);
        const std::string body = "message for " + id + "\n";
        const Environment stop{{"ZORL_TEST_STOP_AT", window.stop_at}, {"ZORL_POLL_TIMEOUT_MS", "15000"}};
        std::unique_ptr<Child> poll;
        ChildOutput delivered;
        if (window.way == Way::Spooled) {
            ASSERT_EQ(run({"setup", id}).exit_code, 0);
            delivered = run({"deliver", id, "s"}, body);
            auto command = tool({"poll", id});
            command.env.insert(command.env.end(), stop.begin(), stop.end());
            poll = std::make_unique<Child>(command);
            ASSERT_TRUE(wait_until_stopped(poll->pid()));
        } else {
            poll = start_listening_poll(id, stop);
            Child deliver(tool({"deliver", id, "s"}, body));
            ASSERT_TRUE(wait_until_stopped(poll->pid()));
            if (window.then == Then::Kill) {
                poll->send_signal(SIGKILL);
            }
            delivered = deliver.wait(); // without a confirmation, after its wait when held
        }
        EXPECT_EQ(delivered.exit_code, 0);
        EXPECT_EQ(delivered.err, "SENT:" + id + "\n");
        poll->send_signal(window.then == Then::Kill ? SIGKILL : SIGCONT);
        std::string printed = poll->wait().out;
        printed += drain(id);

        const auto seen = readings(printed);
        ASSERT_EQ(seen.size(), window.copies) << printed;
        for (const auto& reading : seen) {
            EXPECT_EQ(reading.body, body);
            EXPECT_EQ(reading.sender, "s");
            EXPECT_EQ(reading.id, seen.front().id);
        }
        EXPECT_TRUE(inbox_files(id).empty()) << "left behind: " << inbox_files(id).front();
    }
}

TEST_F(DeliveryGuarantee, ConcurrentDeliveriesWhilePollsComeAndGo)
{
    ASSERT_EQ(run({"setup", "busy"}).exit_code, 0);
    constexpr int deliveries = 50;
    std::atomic<bool> delivering{true};
    std::mutex lock;
    std::vector<Reading> printed; // whole messages only: a kill may cut one short
    int killed = 0;

    // Two polls at a time, most of them killed: at a stop point of taking a message, or at a
    // random moment. Each lane ends when, deliveries over, a poll left alone finds nothing; it
    // started after the lane's last kill, so it has seen what that kill left.
    const auto poll_lane = [&](unsigned seed) {
        std::mt19937 random(seed);
        const std::vector<const char*> stop_points = {"claimed", "printed", "noted", "received"};
        for (;;) {
            const bool draining = !delivering;
            auto command = tool({"poll", "busy"});
            command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "500");
            const auto choice = random() % (stop_points.size() + 3);
            if (choice >= 3) {
                command.env.emplace_back("ZORL_TEST_STOP_AT", stop_points[choice - 3]);
            }
            Child poll(command);
            bool kill = false;
            if (choice >= 3) {
                kill = wait_until_stopped(poll.pid()); // or it ended without getting there
            } else if (choice == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
                kill = true;
            }
            if (kill) {
                poll.send_signal(SIGKILL);
            }
            const auto out = poll.wait();
            const std::scoped_lock guard(lock);
            for (auto& reading : readings(out.out)) {
                printed.push_back(std::move(reading));
            }
            killed += kill ? 1 : 0;
            if (draining && choice < 2 && out.exit_code == 3) {
                return;
            }
        }
    };
    std::thread first_lane(poll_lane, 1u);
    std::thread second_lane(poll_lane, 2u);

    std::vector<std::unique_ptr<Child>> senders;
    for (int n = 0; n < deliveries; ++n) {
        senders.push_back(std::make_unique<Child>(
            tool({"deliver", "busy", "s" + std::to_string(n)}, "message " + std::to_string(n) + "\n")));
    }
    for (int n = 0; n < deliveries; ++n) {
        const auto out = senders[static_cast<std::size_t>(n)]->wait();
        EXPECT_EQ(out.exit_code, 0) << n;
        EXPECT_EQ(out.err, "SENT:busy\n") << n;
    }
    delivering = false;
    first_lane.join();
    second_lane.join();

    // Each message at least once; copies of one message share its id, and no two share one.
    std::map<std::string, std::string> id_of;
    std::map<std::string, std::string> body_of;
    for (const auto& reading : printed) {
        const auto n = reading.body.substr(8, reading.body.size() - 9);
        EXPECT_EQ(reading.body, "message " + n + "\n");
        EXPECT_EQ(reading.sender, "s" + n);
        EXPECT_EQ(id_of.emplace(reading.body, reading.id).first->second, reading.id) << reading.body;
        EXPECT_EQ(body_of.emplace(reading.id, reading.body).first->second, reading.body) << reading.id;
    }
    EXPECT_EQ(id_of.size(), static_cast<std::size_t>(deliveries));
    EXPECT_TRUE(inbox_files("busy").empty()) << "left behind: " << inbox_files("busy").front();
    RecordProperty("killed_polls", killed);
}

} // namespace
