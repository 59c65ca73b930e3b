#include "zorl/delivered_log.hpp"

#include "zorl/error.hpp"
#include "zorl/message.hpp"
#include "zorl/system.hpp"

#include <algorithm>
#include <optional>
#include <ostream>

namespace zorl {

namespace {

constexpr std::size_t line_bytes = 2 * message_id_bytes + 1;
// Duplicates come from crashes moments apart; the last thousand ids cover them with room to spare.
constexpr std::size_t kept_ids = 1000;
// The log is cut back to kept_ids once it holds twice as many, so that most additions are one
// append.
constexpr std::size_t log_limit = 2 * kept_ids * line_bytes;

std::optional<std::string> read_log(const std::filesystem::path& path, std::string& problem)
{
    sys::ReadProblem detail;
    auto text = sys::read_regular_file(path, log_limit, detail);
    if (!text && detail.kind == sys::ReadProblem::Kind::Missing) {
        return std::string();
    }
    problem = std::move(detail.text);
    return text;
}

} // namespace

bool DeliveredLog::contains(std::string_view id, std::ostream& warnings) const
{
    std::string problem;
    const auto text = read_log(path_, problem);
    if (!text) {
        warnings << "zorl: warning: cannot read " << path_.string() << " (" << problem
                 << "); a message printed before may be printed again\n";
        return false;
    }
    for (std::size_t at = 0; at + line_bytes <= text->size(); at += line_bytes) {
        if (std::string_view(*text).substr(at, line_bytes - 1) == id) {
            return true;
        }
    }
    return false;
}

void DeliveredLog::add(std::string_view id, std::ostream& warnings) const
{
    const std::string line = std::string(id) + "\n";
    try {
        std::string problem;
        auto text = read_log(path_, problem);
        if (text && text->size() + line.size() <= log_limit && text->size() % line_bytes == 0) {
            // One short write with O_APPEND: polls of the same perch add side by side safely.
            sys::append_to_file(path_, line);
            return;
        }
        // Full, or not a log this tool wrote: keep the newest whole lines and start over.
        std::string kept;
        if (text && text->size() % line_bytes == 0) {
            kept = text->substr(text->size() - std::min(text->size(), (kept_ids - 1) * line_bytes));
        }
        sys::write_file_atomically(path_, kept + line, sys::FileAccess::OwnerOnly);
    } catch (const Error& error) {
        warnings << "zorl: warning: cannot note message " << id << " as printed: " << error.what() << '\n';
    }
}

} // namespace zorl
