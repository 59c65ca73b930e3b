#pragma once

#include <cstddef>
#include <string>

namespace zorl {

/// One message between perches; the body is bytes, not necessarily text.
struct Message {
    std::string sender;
    std::string body;
};

/// The largest body the tool accepts, read or received.
inline constexpr std::size_t message_limit = 1024 * 1024;

/// What a poll prints for a message: the body, a line break if the body lacks a final one,
/// then "__REPLY_TO__:<sender>" and a line break.
[[nodiscard]] std::string format_for_reader(const Message& message);

} // namespace zorl
