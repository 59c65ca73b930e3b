/*
 * Keeps perches as directories below one root, each with an info.json record, an inbox and a ready
 * marker. Registration fills the directory before it writes the marker, and perches() lists only
 * directories that have it. Reading goes through read_record, which reports failures as text;
 * record() turns that text into a warning, while remove_all uses it as the reason to leave a
 * directory alone. Both removal methods first refuse a root that is a symbolic link.
 */
#include "zorl/nestary.hpp"

#include "zorl/error.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/system.hpp"

#include <algorithm>
#include <ostream>

namespace zorl {

namespace fs = std::filesystem;

namespace {

// A record is one short line; anything far larger is not one.
constexpr std::size_t record_limit = 64 * 1024;

} // namespace

Nestary Nestary::of_home()
{
    const auto home = sys::environment_path("HOME");
    if (!home) {
        throw Error("HOME is not set; it names the directory that holds .claude/farspan");
    }
    return Nestary(*home / ".claude" / "farspan" / "nestary");
}

bool Nestary::is_registered(const std::string& id) const
{
    std::error_code error;
    // With the error_code overload a failed lookup counts as not registered instead of throwing.
    return fs::exists(perch_dir(id) / "ready", error);
}

void Nestary::register_perch(const PerchRecord& record) const
{
    // Creates the perch directory along with the inbox, and succeeds when both exist already. The
    // two writes below need that directory.
    fs::create_directories(inbox_dir(record.zorl_id));
    write_record(record);
    sys::write_file_atomically(perch_dir(record.zorl_id) / "ready", "", sys::FileAccess::Shared);
}

void Nestary::write_record(const PerchRecord& record) const
{
    sys::write_file_atomically(perch_dir(record.zorl_id) / "info.json", format_record(record),
                               sys::FileAccess::Shared);
}

void Nestary::refuse_a_linked_root() const
{
    std::error_code error;
    // A root that does not exist is no link, so it passes here and the callers find nothing to
    // remove.
    if (fs::is_symlink(root_, error)) {
        throw Error("the nestary " + root_.string() +
                    " is a symbolic link; the tool removes nothing through it, so nothing was removed");
    }
}

// fs::remove_all counts the directory itself too, so even an empty perch gives at least 1, and 0
// means that nothing was there.
bool Nestary::remove(const std::string& id) const
{
    refuse_a_linked_root();
    // remove_all does not follow a symbolic link; it removes the link itself.
    return fs::remove_all(perch_dir(id)) > 0;
}

std::size_t Nestary::remove_all(std::ostream& warnings) const
{
    refuse_a_linked_root();
    std::error_code error;
    if (!fs::is_directory(root_, error)) {
        return 0;
    }
    // The paths are collected before anything is deleted, because changing a directory while
    // iterating over it leaves unspecified which entries are still seen.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // A listing that broke off part way ends here, before the first removal.
    if (error) {
        throw Error("cannot list the nestary " + root_.string() + ": " + error.message());
    }
    std::sort(entries.begin(), entries.end());
    std::size_t removed = 0;
    for (const auto& path : entries) {
        const std::string name = path.filename().string();
        const auto leave = [&](const std::string& why) {
            warnings << "zorl: warning: left " << path.string() << " in place: " << why << '\n';
        };
        std::string problem;
        // The order of the tests matters: the name must be valid before read_record builds a path
        // from it, and symlink_status looks at the entry itself, so a link is caught before
        // anything is read through it.
        if (!is_valid_perch_id(name)) {
            leave("its name is not a perch id");
        } else if (const auto kind = fs::symlink_status(path, error).type(); kind == fs::file_type::symlink) {
            leave("it is a symbolic link, not a perch");
        } else if (kind != fs::file_type::directory) {
            leave("it is not a perch directory");
        } else if (!read_record(name, problem)) {
            leave("no perch record: " + problem);
        } else if (fs::remove_all(path, error); error) {
            // A failed removal becomes a warning and the loop goes on; such a perch is not
            // counted.
            leave("cannot remove it: " + error.message());
        } else {
            ++removed;
        }
    }
    return removed;
}

std::optional<PerchRecord> Nestary::read_record(const std::string& id, std::string& problem) const
{
    const auto text = sys::read_regular_file(perch_dir(id) / "info.json", record_limit, problem);
    if (!text) {
        problem = "cannot read its info.json: " + problem;
        return std::nullopt;
    }
    auto parsed = parse_record(*text, problem);
    // A record must name the directory it lies in: one for "b" found in directory "a" is dropped,
    // as if it could not be parsed.
    if (parsed && parsed->zorl_id != id) {
        parsed.reset();
        problem = "it names another perch";
    }
    if (!parsed) {
        problem = "malformed info.json (" + problem + ")";
    }
    return parsed;
}

std::optional<PerchRecord> Nestary::record(const std::string& id, std::ostream& warnings) const
{
    std::string problem;
    auto found = read_record(id, problem);
    if (!found) {
        warnings << "zorl: warning: skipping perch " << id << ": " << problem << '\n';
    }
    return found;
}

std::vector<Nestary::Perch> Nestary::perches(std::ostream& warnings) const
{
    std::vector<std::string> ids;
    std::error_code error;
    if (fs::is_directory(root_, error)) {
        for (const auto& entry : fs::directory_iterator(root_)) {
            std::string name = entry.path().filename().string();
            // The name is tested first because is_registered builds a path from it.
            if (is_valid_perch_id(name) && is_registered(name)) {
                ids.push_back(std::move(name));
            }
        }
    }
    // Directory order is unspecified; sorting makes the result and the warnings come in a stable
    // order.
    std::sort(ids.begin(), ids.end());
    std::vector<Perch> result;
    for (auto& id : ids) {
        if (auto found = record(id, warnings)) {
            // `id` can be moved from here, since record() has finished with it.
            result.push_back(Perch{std::move(id), std::move(*found)});
        }
    }
    return result;
}

} // namespace zorl
