// The part of the system interface that is the same on every system; system_<name>.cpp give
// the pieces it stands on (system_pieces.hpp).
#include "zorl/system.hpp"

#include "zorl/system_pieces.hpp"

#include <charconv>

namespace zorl::sys {

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             std::string& problem)
{
    return pieces::read_regular(path, limit, false, problem);
}

std::optional<std::string> read_regular_file_head(const std::filesystem::path& path, std::size_t count,
                                                  std::string& problem)
{
    return pieces::read_regular(path, count, true, problem);
}

std::string process_tag()
{
    static const std::string tag =
        std::to_string(process_id()) + "." + std::to_string(pieces::own_start_time());
    return tag;
}

bool is_process_running(std::string_view tag)
{
    const auto dot = tag.find('.');
    unsigned long long pid = 0;
    unsigned long long start = 0;
    const char* end = tag.data() + tag.size();
    if (dot == std::string_view::npos || dot + 1 == tag.size() ||
        std::from_chars(tag.data(), tag.data() + dot, pid).ptr != tag.data() + dot ||
        std::from_chars(tag.data() + dot + 1, end, start).ptr != end || pid == 0) {
        return false;
    }
    return pieces::is_running(pid, start);
}

} // namespace zorl::sys
