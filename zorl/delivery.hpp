#pragma once

#include "zorl/message.hpp"
#include "zorl/nestary.hpp"

#include <optional>
#include <string>

namespace zorl {

/// Hands `message` to the poll listening for `target` if there is one, else spools it into the
/// target's inbox. The target must be registered.
void deliver_message(const Nestary& nestary, const std::string& target, const Message& message);

/// Notes that `perch` has received a message from `sender`, for a later reply.
void remember_sender(const Nestary& nestary, const std::string& perch, const std::string& sender);

/// The sender of the last message that `perch` received, if it is known.
[[nodiscard]] std::optional<std::string> last_sender(const Nestary& nestary, const std::string& perch);

/// Whether `perch` has a message from `sender`, waiting in its inbox or already received.
[[nodiscard]] bool has_heard_from(const Nestary& nestary, const std::string& perch, const std::string& sender);

} // namespace zorl
