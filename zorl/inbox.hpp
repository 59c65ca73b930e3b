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
/// Both put() and take() remove the files in the making whose writer has ended.
class Inbox {
public:
    explicit Inbox(std::filesystem::path dir) : dir_(std::move(dir)) {}

    /// Adds a message; it appears whole or not at all.
    void put(const Message& message) const;

    /// Takes waiting messages oldest first and hands each to `consume`, until `consume` returns
    /// true. A message is claimed first by renaming it to `.claim-<process tag>-<name>`, so two
    /// takers never get the same one; it is deleted once `consume` has returned, whatever it
    /// returned, and put back if `consume` throws. A claim whose process has ended is put back
    /// before anything is taken. A file proven not to be a message (read whole and malformed,
    /// too large to be one, or anything but a regular file) is set aside as `<name>.bad` with a
    /// warning. False when no `consume` returned true. Throws Error, leaving the message for a
    /// later taker, when the system fails to list, claim or read it.
    bool take(const std::function<bool(const Message&)>& consume, std::ostream& warnings) const;

    [[nodiscard]] bool holds_message_from(std::string_view sender) const;

    [[nodiscard]] std::size_t count() const;

private:
    std::filesystem::path dir_;
};

} // namespace zorl
