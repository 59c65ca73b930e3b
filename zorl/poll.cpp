#include "zorl/poll.hpp"

#include "zorl/delivery.hpp"
#include "zorl/error.hpp"
#include "zorl/identity.hpp"
#include "zorl/inbox.hpp"
#include "zorl/json.hpp"
#include "zorl/net.hpp"
#include "zorl/streams.hpp"
#include "zorl/system.hpp"
#include "zorl/transport.hpp"

#include <charconv>
#include <chrono>
#include <iostream>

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
        if (read_small_file(path_, content_.size()) == content_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

private:
    fs::path path_;
    std::string content_;
};

void show(const Nestary& nestary, const std::string& id, const Message& message)
{
    write_stdout(format_for_reader(message));
    remember_sender(nestary, id, message.sender);
}

enum class WaitEnd { Received, Spooled, Stopped, Interrupted, TimedOut };

WaitEnd wait_for_message(const Nestary& nestary, const std::string& id, const Inbox& inbox,
                         Clock::time_point deadline, Message& received)
{
    auto listener = net::Listener::open_loopback();
    const auto advert = make_advert(listener.port());
    const Advertisement advertisement(advert_path(nestary.perch_dir(id)), format_advert(advert));
    for (;;) {
        if (sys::termination_requested()) {
            return WaitEnd::Interrupted;
        }
        if (inbox.take_oldest([&](const Message& message) { show(nestary, id, message); }, std::cerr)) {
            return WaitEnd::Spooled;
        }
        if (!nestary.is_registered(id)) {
            return WaitEnd::Stopped;
        }
        const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return WaitEnd::TimedOut;
        }
        if (auto stream = listener.accept(std::min(left, recheck_interval))) {
            if (auto message = receive(*stream, advert, std::cerr)) {
                received = std::move(*message);
                return WaitEnd::Received;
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
    const Inbox inbox(nestary.inbox_dir(id));
    if (inbox.take_oldest([&](const Message& message) { show(nestary, id, message); }, std::cerr)) {
        return exit_ok;
    }

    Message received;
    const auto end =
        wait_for_message(nestary, id, inbox, Clock::now() + Milliseconds{timeout_ms}, received);
    switch (end) {
    case WaitEnd::Received:
        try {
            show(nestary, id, received);
        } catch (const Error&) {
            // The deliverer already has its confirmation: keep the message for the next poll.
            inbox.put(received);
            throw;
        }
        return exit_ok;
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
