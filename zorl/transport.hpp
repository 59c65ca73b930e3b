#pragma once

#include "zorl/message.hpp"
#include "zorl/net.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

// Direct hand-over from `deliver` to a running `poll`. Any local process can reach a loopback
// port, so both ends prove that they can read the perch directory: the poll leaves two random
// tokens there in an owner-only file; the deliverer sends the first, the poll answers with the
// second, and only then does the message travel.
namespace zorl {

struct ListenerAdvert {
    std::uint16_t port = 0;
    std::string client_token;
    std::string server_token;
};

/// The advert file of a perch: port and both tokens, one per line.
[[nodiscard]] std::filesystem::path advert_path(const std::filesystem::path& perch_dir);

/// A fresh advert for `port` with new random tokens.
[[nodiscard]] ListenerAdvert make_advert(std::uint16_t port);

[[nodiscard]] std::string format_advert(const ListenerAdvert& advert);

/// The advert of a listening poll, or nullopt when there is none or it cannot be read.
[[nodiscard]] std::optional<ListenerAdvert> read_advert(const std::filesystem::path& perch_dir);

/// Deliverer's side: true once the poll has confirmed the whole message; false when it cannot be
/// reached, does not prove itself, or does not confirm, and the caller should spool instead.
[[nodiscard]] bool hand_over(const ListenerAdvert& advert, const Message& message);

/// Poll's side of one connection, bounded in time: the message, or nullopt (with a warning for
/// a wrong token) when the peer does not follow the exchange.
[[nodiscard]] std::optional<Message> receive(net::Stream& stream, const ListenerAdvert& advert,
                                             std::ostream& warnings);

} // namespace zorl
