#pragma once

#include "zorl/message.hpp"
#include "zorl/nestary.hpp"

#include <optional>
#include <string>

// Delivery guarantee: every message is delivered at least once, and a second copy is marked.
//
// `deliver`, `send`, `reply` and `live commune` report success only for a message that is held:
// printed by a poll that confirmed it, or written whole into the target's spool. Each message
// gets a random id when it is delivered; every copy carries it, and a poll prints it as
// "__MESSAGE_ID__:<id>" after the message. A crash can make a message appear twice, never vanish:
// - A poll claims a spooled message by renaming it to a name that holds the poll's process; if
//   the poll dies before finishing, the next poll returns the claim to the inbox.
// - A poll confirms a direct hand-over only after printing the message (standard output
//   flushed). A deliverer without a confirmation spools the message instead, whether the poll
//   died, stalled or was never there.
// - A poll notes each printed id in the perch's `delivered` log and drops a copy whose id is
//   there. A copy is printed twice only if a poll dies between printing and noting, or prints
//   late after its deliverer gave up waiting; both copies then show the same id.
namespace zorl {

/// Hands `message` to the poll listening for `target` if there is one that confirms it, else
/// spools it into the target's inbox. The target must be registered. Throws Error, with
/// nothing reported as delivered, for a message that no reader could take (see
/// undeliverable_because) or one that cannot be spooled.
void deliver_message(const Nestary& nestary, const std::string& target, const Message& message);

/// Notes that `perch` has received a message from `sender`, for a later reply.
void remember_sender(const Nestary& nestary, const std::string& perch, const std::string& sender);

/// The sender of the last message that `perch` received, if it is known.
[[nodiscard]] std::optional<std::string> last_sender(const Nestary& nestary, const std::string& perch);

/// Whether `perch` has a message from `sender`, waiting in its inbox or already received.
[[nodiscard]] bool has_heard_from(const Nestary& nestary, const std::string& perch, const std::string& sender);

} // namespace zorl
