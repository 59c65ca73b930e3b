#pragma once

#include "zorl/perch_record.hpp"

#include <filesystem>
#include <iosfwd>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorl {

/// The directory of perches below `$HOME/.claude/farspan`. Every id passed in must be valid
/// (is_valid_perch_id); callers check it where it enters the tool.
class Nestary {
public:
    explicit Nestary(std::filesystem::path root) : root_(std::move(root)) {}

    /// The nestary of the user whose home is `HOME`; throws Error when `HOME` is unset.
    [[nodiscard]] static Nestary of_home();

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::filesystem::path perch_dir(const std::string& id) const { return root_ / id; }
    [[nodiscard]] std::filesystem::path inbox_dir(const std::string& id) const { return root_ / id / "inbox"; }

    /// A perch counts as registered once its `ready` marker exists.
    [[nodiscard]] bool is_registered(const std::string& id) const;

    /// Creates the perch (or refreshes the record of an existing one, keeping its waiting
    /// messages): `inbox/`, then `info.json`, then `ready` last, so that `ready` means complete.
    void register_perch(const PerchRecord& record) const;

    /// Replaces the record of a registered perch.
    void write_record(const PerchRecord& record) const;

    /// Removes the perch with everything in it; false when there was none.
    bool remove(const std::string& id) const;

    /// Removes every perch; the number removed.
    std::size_t remove_all() const;

    struct Perch {
        std::string id;
        PerchRecord record;
    };

    /// The registered perches with a readable record, by id. A perch whose record is missing or
    /// malformed is left out with a warning on `warnings`.
    [[nodiscard]] std::vector<Perch> perches(std::ostream& warnings) const;

    /// The record of one perch, or nullopt with a warning on `warnings`.
    [[nodiscard]] std::optional<PerchRecord> record(const std::string& id, std::ostream& warnings) const;

private:
    std::filesystem::path root_;
};

/// Reads a small file whole; nullopt if it is missing, unreadable or longer than `limit`.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

} // namespace zorl
