#pragma once

#include "zorl/perch_id.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorl {

/// One message between perches; the body is bytes, not necessarily text. The id is given once,
/// when the message is first delivered, and stays with every copy of it.
struct Message {
    std::string id;
    std::string sender;
    std::string body;
};

/// The largest body the tool accepts, read or received.
inline constexpr std::size_t message_limit = 1024 * 1024;

/// A message id is this many random bytes, written as lower-case hexadecimal.
inline constexpr std::size_t message_id_bytes = 16;

[[nodiscard]] std::string new_message_id();

[[nodiscard]] bool is_message_id(std::string_view text) noexcept;

/// Empty when `message` is one that every reader of the tool can take (a valid sender and id,
/// a body of at most message_limit bytes); else why not, for an error message.
[[nodiscard]] std::string undeliverable_because(const Message& message);

/// What a poll prints for a message: the body, a line break if the body lacks a final one,
/// "__REPLY_TO__:<sender>" and a line break, then "__MESSAGE_ID__:<id>" and a line break.
[[nodiscard]] std::string format_for_reader(const Message& message);

/// A message as a spool file holds it: "from:<sender>", "id:<id>", each on a line, then the body.
[[nodiscard]] std::string encode_for_spool(const Message& message);

/// The message in a spool file, or nullopt when `content` is not one that encode_for_spool of a
/// deliverable message gives.
[[nodiscard]] std::optional<Message> decode_spooled(std::string_view content);

/// The sender that the first bytes of a spool file name, or nullopt. spooled_head_limit bytes
/// (or the whole file, if shorter) are enough.
[[nodiscard]] std::optional<std::string> spooled_sender(std::string_view head);

inline constexpr std::size_t spooled_head_limit = sizeof "from:" - 1 + perch_id_limit + 1;

/// The largest spool file that encode_for_spool gives for a deliverable message: readers of the
/// spool read this much and no more.
inline constexpr std::size_t spooled_message_limit =
    sizeof "from:" - 1 + perch_id_limit + 1 + sizeof "id:" - 1 + 2 * message_id_bytes + 1 + message_limit;

} // namespace zorl
