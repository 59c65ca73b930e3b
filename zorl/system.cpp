// The part of the system interface that is the same on every system; system_<name>.cpp give
// the pieces it stands on (system_pieces.hpp).
#include "zorl/system.hpp"

#include "zorl/system_pieces.hpp"
#include "zorl/token.hpp"

#include <charconv>

namespace zorl::sys {

namespace {

// temporary_path builds names from these two values and is_abandoned_temporary recognises them by
// the same two, so a change to either leaves files made earlier unrecognised.
constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_random_bytes = 8;

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What process_tag() gives: digits, '.', digits.
bool is_process_tag(std::string_view text)
{
    const auto dot = text.find('.');
    // Only the first dot splits the tag; a second one lands in the right half and fails the digit
    // test.
    return dot != std::string_view::npos && is_digits(text.substr(0, dot)) && is_digits(text.substr(dot + 1));
}

} // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             ReadProblem& problem)
{
    return pieces::read_regular(path, limit, false, problem);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             std::string& problem)
{
    ReadProblem detail;
    auto content = pieces::read_regular(path, limit, false, detail);
    // Assigned on success as well, so any earlier text in `problem` is replaced.
    problem = std::move(detail.text);
    return content;
}

std::optional<std::string> read_regular_file_head(const std::filesystem::path& path, std::size_t count,
                                                  std::string& problem)
{
    ReadProblem detail;
    auto content = pieces::read_regular(path, count, true, detail);
    problem = std::move(detail.text);
    return content;
}

// Joins the process id with the start time, so that a later process given the same id has a
// different tag. It is worked out once and kept.
std::string process_tag()
{
    static const std::string tag =
        std::to_string(process_id()) + "." + std::to_string(pieces::own_start_time());
    return tag;
}

// Splits a tag such as 123.456 into pid 123 and start 456 and asks for a process matching both. A
// malformed tag counts as not running.
bool is_process_running(std::string_view tag)
{
    const auto dot = tag.find('.');
    unsigned long long pid = 0;
    unsigned long long start = 0;
    const char* end = tag.data() + tag.size();
    // from_chars given an empty range stops at its end and would pass the pointer tests. An empty
    // start is therefore caught by the length test, and an empty pid, which stays 0, by the last
    // one.
    if (dot == std::string_view::npos || dot + 1 == tag.size() ||
        std::from_chars(tag.data(), tag.data() + dot, pid).ptr != tag.data() + dot ||
        std::from_chars(tag.data() + dot + 1, end, start).ptr != end || pid == 0) {
        return false;
    }
    return pieces::is_running(pid, start);
}

namespace pieces {

// The file sits beside its target, so a sweep of that directory finds it. For info.json and tag
// 123.456 the name is .info.json.tmp-123.456- followed by random hex digits.
std::filesystem::path temporary_path(const std::filesystem::path& path)
{
    std::filesystem::path name(".");
    name += path.filename();
    name += std::string(temporary_marker) + process_tag() + "-" + zorl::random_hex(temporary_random_bytes);
    return path.parent_path() / name;
}

} // namespace pieces

bool is_abandoned_temporary(std::string_view file_name)
{
    // ".<name>.tmp-<process tag>-<random>"; the name may itself hold the marker, the rest not.
    const auto marker = file_name.rfind(temporary_marker);
    // The marker must come after the leading dot and at least one character of the name: in
    // .a.tmp- it stands at 2, the lowest position accepted.
    if (!file_name.starts_with('.') || marker == std::string_view::npos || marker < 2) {
        return false;
    }
    const std::string_view rest = file_name.substr(marker + temporary_marker.size());
    // A process tag holds no dash, so the first one ends it.
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !is_process_tag(rest.substr(0, dash))) {
        return false;
    }
    const std::string_view random = rest.substr(dash + 1);
    if (random.size() != 2 * temporary_random_bytes ||
        random.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return false;
    }
    // Asked last, once the name has the full form. A file whose writer still runs may be in use
    // and is kept.
    return !is_process_running(rest.substr(0, dash));
}

void remove_abandoned_temporaries(const std::filesystem::path& dir)
{
    std::error_code error;
    // Paths are gathered first and removed afterwards, so the directory does not change while it
    // is being listed.
    std::vector<std::filesystem::path> abandoned;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (is_abandoned_temporary(it->path().filename().string())) {
            abandoned.push_back(it->path());
        }
    }
    for (const auto& path : abandoned) {
        // Errors are ignored: a file that cannot be removed, or is already gone, does not stop the
        // others.
        std::filesystem::remove(path, error);
    }
}

} // namespace zorl::sys
