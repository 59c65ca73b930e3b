#include "zorl/poll.hpp"

#include "zorl/delivered_log.hpp"
#include "zorl/delivery.hpp"
#include "zorl/error.hpp"
#include "zorl/identity.hpp"
#include "zorl/inbox.hpp"
#include "zorl/json.hpp"
#include "zorl/net.hpp"
#include "zorl/streams.hpp"
#include "zorl/system.hpp"
#include "zorl/transport.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <vector>

// A poll keeps the delivery guarantee of delivery.hpp from its side: it claims a spooled message
// before printing it and deletes it only after; it confirms a hand-over only after printing it;
// and it notes every printed id in between, so that a copy left by a crash is dropped.
namespace zorl {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr const char* timeout_variable = "ZORL_POLL_TIMEOUT_MS";
constexpr long long default_timeout_ms = 60'000;
constexpr long long max_timeout_ms = 86'400'000;
// How often a waiting poll looks at its inbox and its registration: a deliverer that found no
// listener a moment before the poll advertised has spooled its message instead.
constexpr Milliseconds recheck_interval{200};
// Hand-overs in progress at once, the listener aside; a connection beyond them is closed at
// once, and its deliverer spools.
constexpr std::size_t open_hand_over_limit = net::wait_limit - 1;
// A listener whose connections cannot be accepted for want of descriptors stays readable; the
// poll leaves it out of its wait this long, or until a hand-over ends and frees one.
constexpr Milliseconds accept_backoff{100};

long long poll_timeout_ms()
{
    const auto value = sys::environment_variable(timeout_variable);
    if (!value) {
        return default_timeout_ms;
    }
    const std::string_view text(*value);
    long long ms = 0;
    const auto* end = text.data() + text.size();
    if (text.empty() || std::from_chars(text.data(), end, ms).ptr != end || ms < 1 || ms > max_timeout_ms) {
        throw Error(std::string(timeout_variable) + " must be a whole number of milliseconds from 1 to " +
                    std::to_string(max_timeout_ms) + ", not " + json::quote(text));
    }
    return ms;
}

// The advert file exists while the poll listens; removed again unless another poll replaced it.
class Advertisement {
public:
    Advertisement(fs::path path, std::string content) : path_(std::move(path)), content_(std::move(content))
    {
        sys::write_file_atomically(path_, content_, sys::FileAccess::OwnerOnly);
    }
    Advertisement(const Advertisement&) = delete;
    Advertisement& operator=(const Advertisement&) = delete;
    ~Advertisement()
    {
        std::string problem;
        if (sys::read_regular_file(path_, content_.size(), problem) == content_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

private:
    fs::path path_;
    std::string content_;
};

// Prints messages for one perch and keeps its delivered log.
class Reader {
public:
    Reader(const Nestary& nestary, std::string id)
        : nestary_(nestary), id_(std::move(id)), log_(nestary.perch_dir(id_) / "delivered")
    {
    }

    // True once `message` is printed; false, printing nothing, for a copy of one printed before.
    // Throws Error when standard output fails.
    bool show(const Message& message) const
    {
        if (log_.contains(message.id, std::cerr)) {
            std::cerr << "zorl: dropped a second copy of message " << message.id << ", printed before\n";
            return false;
        }
        write_stdout(format_for_reader(message));
        sys::test_stop_point("printed");
        log_.add(message.id, std::cerr);
        sys::test_stop_point("noted");
        try {
            remember_sender(nestary_, id_, message.sender);
        } catch (const Error& error) {
            std::cerr << "zorl: warning: cannot note the sender for a reply: " << error.what() << '\n';
        }
        return true;
    }

    // Prints the oldest spooled message that was not printed before; false when none waits.
    // Throws Error when the inbox cannot be read; what waits there stays for a later poll.
    bool show_spooled(const Inbox& inbox) const
    {
        return inbox.take([this](const Message& message) { return show(message); }, std::cerr);
    }

private:
    const Nestary& nestary_;
    std::string id_;
    DeliveredLog log_;
};

enum class WaitEnd { Received, Spooled, Stopped, Interrupted, TimedOut };

// Lets the spare descriptor go for as long as it lives.
class SpareLent {
public:
    explicit SpareLent(sys::SpareDescriptor& spare) : spare_(spare) { spare_.release(); }
    SpareLent(const SpareLent&) = delete;
    SpareLent& operator=(const SpareLent&) = delete;
    ~SpareLent() { spare_.restore(); }

private:
    sys::SpareDescriptor& spare_;
};

// One loop for the inbox, the registration and every connection, so that a silent or slow
// deliverer holds up no other: each connection has its own deadline and is read only when
// bytes have arrived. Connections may take every descriptor the process has; one is kept spare
// for reading the inbox and the delivered log.
WaitEnd wait_for_message(const Nestary& nestary, const std::string& id, const Inbox& inbox, const Reader& reader,
                         Clock::time_point deadline)
{
    sys::SpareDescriptor spare;
    auto listener = net::Listener::open_loopback();
    const auto advert = make_advert(listener.port());
    const Advertisement advertisement(advert_path(nestary.perch_dir(id)), format_advert(advert));
    std::vector<IncomingHandOver> hand_overs;
    std::vector<std::uintptr_t> handles;
    auto next_check = Clock::now();
    // Later than now while short of descriptors.
    auto accept_resumes = Clock::time_point::min();
    for (;;) {
        if (sys::termination_requested()) {
            return WaitEnd::Interrupted;
        }
        auto now = Clock::now();
        // Not at every wake-up: a body arriving in many pieces would list the inbox each time.
        if (now >= next_check) {
            {
                const SpareLent lent(spare);
                if (reader.show_spooled(inbox)) {
                    return WaitEnd::Spooled;
                }
            }
            if (!nestary.is_registered(id)) {
                return WaitEnd::Stopped;
            }
            now = Clock::now();
            next_check = now + recheck_interval;
        }
        if (now >= deadline) {
            return WaitEnd::TimedOut;
        }
        const auto open_before = hand_overs.size();
        std::erase_if(hand_overs, [&](const IncomingHandOver& hand_over) { return hand_over.deadline() <= now; });
        if (hand_overs.size() < open_before) {
            accept_resumes = Clock::time_point::min(); // its descriptor is free again
        }
        const bool accepting = now >= accept_resumes;
        auto wake = std::min(deadline, next_check);
        handles.clear();
        for (const auto& hand_over : hand_overs) {
            wake = std::min(wake, hand_over.deadline());
            handles.push_back(hand_over.handle());
        }
        if (accepting) {
            handles.push_back(listener.handle()); // last
        } else {
            wake = std::min(wake, accept_resumes);
        }
        const auto ready = net::wait_readable(handles, std::chrono::ceil<Milliseconds>(wake - now));

        std::vector<bool> finished(hand_overs.size(), false);
        for (std::size_t i = 0; i < hand_overs.size(); ++i) {
            if (!ready[i]) {
                continue;
            }
            auto& hand_over = hand_overs[i];
            const auto progress = hand_over.advance(advert, std::cerr);
            if (progress == IncomingHandOver::Progress::Waiting) {
                continue;
            }
            finished[i] = true;
            if (progress == IncomingHandOver::Progress::Complete) {
                const Message message = hand_over.take_message();
                sys::test_stop_point("received");
                const SpareLent lent(spare);
                const bool printed = reader.show(message);
                // Printed now or before: either way the message is held.
                hand_over.confirm();
                if (printed) {
                    return WaitEnd::Received;
                }
            }
        }
        const bool listener_ready = accepting && ready.back();
        for (std::size_t i = hand_overs.size(); i-- > 0;) {
            if (finished[i]) {
                hand_overs.erase(hand_overs.begin() + static_cast<std::ptrdiff_t>(i));
                accept_resumes = Clock::time_point::min(); // its descriptor is free again
            }
        }
        if (listener_ready) {
            bool short_of_resources = false;
            while (auto stream = listener.try_accept(short_of_resources)) {
                if (hand_overs.size() < open_hand_over_limit) {
                    hand_overs.emplace_back(std::move(*stream));
                } // else closed here: its deliverer spools at once instead of waiting its turn
            }
            if (short_of_resources) {
                // Retrying at once would spin: the waiting connection keeps the listener readable.
                accept_resumes = Clock::now() + accept_backoff;
            }
        }
    }
}

} // namespace

int poll_perch(const Nestary& nestary, const Request& request)
{
    const std::string& id = request.id;
    const long long timeout_ms = poll_timeout_ms();
    if (request.setup) {
        nestary.register_perch(PerchRecord{id, sys::process_id(), "listen",
                                           utc_timestamp(std::chrono::system_clock::now()), current_session_id(),
                                           "listener"});
    } else if (!nestary.is_registered(id)) {
        std::cerr << "NO_PERCH:" << id << "\nzorl: perch " << id
                  << " is not registered; use zorl setup <id> or zorl poll <id> --setup\n";
        return exit_failed;
    }
    sys::watch_termination();
    // Left by a writer killed half-way (the inbox's own are seen to as it is read).
    sys::remove_abandoned_temporaries(nestary.perch_dir(id));
    const Inbox inbox(nestary.inbox_dir(id));
    const Reader reader(nestary, id);
    if (reader.show_spooled(inbox)) {
        return exit_ok;
    }

    switch (wait_for_message(nestary, id, inbox, reader, Clock::now() + Milliseconds{timeout_ms})) {
    case WaitEnd::Received:
    case WaitEnd::Spooled:
        return exit_ok;
    case WaitEnd::Stopped:
        std::cerr << "zorl: perch " << id << " was stopped while polling\n";
        return exit_failed;
    case WaitEnd::Interrupted:
        std::cerr << "zorl: poll for " << id << " interrupted\n";
        return exit_failed;
    case WaitEnd::TimedOut:
        break;
    }
    std::cerr << "TIMEOUT:" << id << "\nzorl: no message for " << id << " within " << timeout_ms << " ms\n";
    return exit_timed_out;
}

} // namespace zorl
