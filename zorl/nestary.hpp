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

    /// Removes the perch with everything in it; false when there was none. A perch directory
    /// that is a symbolic link loses the link only. Throws Error, removing nothing, when the
    /// nestary itself is a symbolic link: its target is not the tool's to delete.
    bool remove(const std::string& id) const;

    /// Removes every perch it recognises: a directory (not a link) named by a valid id that
    /// holds a perch record naming it. Anything else is left in place with a warning on
    /// `warnings`. The number removed; throws Error like remove().
    std::size_t remove_all(std::ostream& warnings) const;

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
    [[nodiscard]] std::optional<PerchRecord> read_record(const std::string& id, std::string& problem) const;
    void refuse_a_linked_root() const;

    std::filesystem::path root_;
};

} // namespace zorl
