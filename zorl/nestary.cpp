#include "zorl/nestary.hpp"

#include "zorl/error.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/system.hpp"

#include <algorithm>
#include <fstream>
#include <ostream>

namespace zorl {

namespace fs = std::filesystem;

namespace {

// A record is one short line; anything far larger is not one.
constexpr std::size_t record_limit = 64 * 1024;

} // namespace

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content(limit + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit) {
        return std::nullopt;
    }
    content.resize(got);
    return content;
}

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
    return fs::exists(perch_dir(id) / "ready", error);
}

void Nestary::register_perch(const PerchRecord& record) const
{
    fs::create_directories(inbox_dir(record.zorl_id));
    write_record(record);
    sys::write_file_atomically(perch_dir(record.zorl_id) / "ready", "", sys::FileAccess::Shared);
}

void Nestary::write_record(const PerchRecord& record) const
{
    sys::write_file_atomically(perch_dir(record.zorl_id) / "info.json", format_record(record),
                               sys::FileAccess::Shared);
}

bool Nestary::remove(const std::string& id) const
{
    // remove_all does not follow a symbolic link; it removes the link itself.
    return fs::remove_all(perch_dir(id)) > 0;
}

std::size_t Nestary::remove_all() const
{
    std::error_code error;
    if (!fs::is_directory(root_, error)) {
        return 0;
    }
    std::size_t removed = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        if (is_valid_perch_id(name) && fs::remove_all(entry.path()) > 0) {
            ++removed;
        }
    }
    return removed;
}

std::optional<PerchRecord> Nestary::record(const std::string& id, std::ostream& warnings) const
{
    const auto text = read_small_file(perch_dir(id) / "info.json", record_limit);
    if (!text) {
        warnings << "zorl: warning: skipping perch " << id << ": cannot read its info.json\n";
        return std::nullopt;
    }
    std::string problem;
    auto parsed = parse_record(*text, problem);
    if (parsed && parsed->zorl_id != id) {
        parsed.reset();
        problem = "it names another perch";
    }
    if (!parsed) {
        warnings << "zorl: warning: skipping perch " << id << ": malformed info.json (" << problem << ")\n";
    }
    return parsed;
}

std::vector<Nestary::Perch> Nestary::perches(std::ostream& warnings) const
{
    std::vector<std::string> ids;
    std::error_code error;
    if (fs::is_directory(root_, error)) {
        for (const auto& entry : fs::directory_iterator(root_)) {
            std::string name = entry.path().filename().string();
            if (is_valid_perch_id(name) && is_registered(name)) {
                ids.push_back(std::move(name));
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    std::vector<Perch> result;
    for (auto& id : ids) {
        if (auto found = record(id, warnings)) {
            result.push_back(Perch{std::move(id), std::move(*found)});
        }
    }
    return result;
}

} // namespace zorl
