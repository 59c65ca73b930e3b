#pragma once

#include "zorl/message.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>
#include <utility>

namespace zorl {

/// The spool of one perch: each waiting message is one file `<time>-<random>.msg` in `inbox/`.
/// Names starting with '.' are files in the making or being taken, and no reader counts them.
class Inbox {
public:
    explicit Inbox(std::filesystem::path dir) : dir_(std::move(dir)) {}

    /// Adds a message; it appears whole or not at all.
    void put(const Message& message) const;

    /// Takes the oldest waiting message and hands it to `consume`, then deletes it. A message
    /// is claimed by renaming it first, so two takers never get the same one; if `consume`
    /// throws, the message is put back. A malformed file is set aside as `<name>.bad` with a
    /// warning. False when no message waits.
    bool take_oldest(const std::function<void(const Message&)>& consume, std::ostream& warnings) const;

    [[nodiscard]] bool holds_message_from(std::string_view sender) const;

    [[nodiscard]] std::size_t count() const;

private:
    std::filesystem::path dir_;
};

} // namespace zorl
