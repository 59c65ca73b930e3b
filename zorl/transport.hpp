#pragma once

#include "zorl/message.hpp"
#include "zorl/net.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

// Direct hand-over from `deliver` to a running `poll`. Any local process can reach a loopback
// port, so both ends prove that they can read the perch directory: the poll leaves two random
// tokens there in an owner-only file; the deliverer sends the first, the poll answers with the
// second, and only then does the message travel. The poll confirms it once it has printed it.
namespace zorl {

struct ListenerAdvert {
    std::uint16_t port = 0;
    std::string client_token;
    std::string server_token;
    std::string process; // sys::process_tag() of the listening poll
};

/// The advert file of a perch: port, both tokens and the poll's process tag, one per line.
[[nodiscard]] std::filesystem::path advert_path(const std::filesystem::path& perch_dir);

/// A fresh advert for `port` of the calling process, with new random tokens.
[[nodiscard]] ListenerAdvert make_advert(std::uint16_t port);

[[nodiscard]] std::string format_advert(const ListenerAdvert& advert);

/// The advert in a perch directory, or nullopt when there is none or it cannot be read. It may
/// be stale: its poll may have been killed without removing it.
[[nodiscard]] std::optional<ListenerAdvert> read_advert(const std::filesystem::path& perch_dir);

/// Whether the advertised poll still runs and its port takes connections.
[[nodiscard]] bool is_live(const ListenerAdvert& advert);

/// Deliverer's side: true once the poll has confirmed that it printed the whole message; false
/// when it cannot be reached, does not prove itself or does not confirm in time. On false the
/// poll may or may not have printed it; the caller spools it, and the id marks a second copy.
[[nodiscard]] bool hand_over(const ListenerAdvert& advert, const Message& message);

/// Poll's side of one connection, driven without blocking so that a slow or silent peer delays
/// no other: advance() whenever the stream can be read, until the message is complete, the peer
/// fails or the deadline passes.
class IncomingHandOver {
public:
    using Clock = std::chrono::steady_clock;

    /// The connection `stream` gets the usual time for the whole exchange, from now.
    explicit IncomingHandOver(net::Stream stream);

    enum class Progress { Waiting, Complete, Failed };

    /// Reads what has arrived and answers a correct token. Failed for a peer that breaks the
    /// exchange or closes early, with a warning on `warnings` for a wrong token.
    [[nodiscard]] Progress advance(const ListenerAdvert& advert, std::ostream& warnings);

    /// The message, once advance() said Complete.
    [[nodiscard]] Message take_message() { return std::move(message_); }

    /// Tells the deliverer that the message is held; false if that fails.
    bool confirm();

    [[nodiscard]] Clock::time_point deadline() const noexcept { return deadline_; }
    [[nodiscard]] std::uintptr_t handle() const noexcept { return stream_.handle(); }

private:
    enum class Stage { Hello, Sender, Id, Length, Body, Done };

    Progress parse(const ListenerAdvert& advert, std::ostream& warnings);
    [[nodiscard]] std::optional<std::string> take_line();

    net::Stream stream_;
    Clock::time_point deadline_;
    Stage stage_ = Stage::Hello;
    std::string buffer_;
    std::size_t body_length_ = 0;
    Message message_;
};

} // namespace zorl
