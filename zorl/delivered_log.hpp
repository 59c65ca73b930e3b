#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace zorl {

/// The ids of the last messages that the polls of one perch have printed, one a line, newest
/// last. A second copy of a message, left by a crash between printing and finishing, is known by
/// its id and not printed again.
class DeliveredLog {
public:
    explicit DeliveredLog(std::filesystem::path path) : path_(std::move(path)) {}

    /// Whether `id` has been printed. A log that cannot be read counts as empty, with a warning:
    /// a duplicate is better than a lost message.
    [[nodiscard]] bool contains(std::string_view id, std::ostream& warnings) const;

    /// Notes `id` as printed, keeping the log short. The message is out already, so a failure
    /// is a warning only.
    void add(std::string_view id, std::ostream& warnings) const;

private:
    std::filesystem::path path_;
};

} // namespace zorl
