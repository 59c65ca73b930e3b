#include "zorl/inbox.hpp"

#include "zorl/error.hpp"
#include "zorl/nestary.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/system.hpp"
#include "zorl/token.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zorl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sender_prefix = "from:";
constexpr std::string_view message_suffix = ".msg";
// The header line is "from:" and a perch id; ids this long do not occur.
constexpr std::size_t header_limit = 512;

bool is_message_name(const std::string& name)
{
    return !name.empty() && name.front() != '.' && name.size() > message_suffix.size() &&
           name.ends_with(message_suffix);
}

// Waiting messages, oldest first: names start with a fixed-width time.
std::vector<std::string> message_names(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (is_message_name(name)) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Message> parse_message(const std::string& content)
{
    const auto line_end = content.find('\n');
    if (line_end == std::string::npos || !content.starts_with(sender_prefix)) {
        return std::nullopt;
    }
    Message message;
    message.sender = content.substr(sender_prefix.size(), line_end - sender_prefix.size());
    if (!is_valid_perch_id(message.sender)) {
        return std::nullopt;
    }
    message.body = content.substr(line_end + 1);
    return message;
}

std::string new_message_name()
{
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::string time = std::to_string(since_epoch.count());
    time.insert(0, time.size() < 20 ? 20 - time.size() : 0, '0');
    return time + "-" + random_hex(8) + std::string(message_suffix);
}

} // namespace

void Inbox::put(const Message& message) const
{
    std::string content;
    content.reserve(sender_prefix.size() + message.sender.size() + 1 + message.body.size());
    content += sender_prefix;
    content += message.sender;
    content += '\n';
    content += message.body;
    sys::write_file_atomically(dir_ / new_message_name(), content, sys::FileAccess::OwnerOnly);
}

bool Inbox::take_oldest(const std::function<void(const Message&)>& consume, std::ostream& warnings) const
{
    for (const auto& name : message_names(dir_)) {
        const fs::path original = dir_ / name;
        const fs::path claimed = dir_ / (".claim-" + random_hex(8) + "-" + name);
        std::error_code error;
        fs::rename(original, claimed, error);
        if (error) {
            continue; // another reader took it first
        }
        const auto content = read_small_file(claimed, header_limit + message_limit);
        const auto message = content ? parse_message(*content) : std::nullopt;
        if (!message) {
            fs::rename(claimed, dir_ / (name + ".bad"), error);
            warnings << "zorl: warning: set aside unreadable message " << (dir_ / (name + ".bad")).string() << '\n';
            continue;
        }
        try {
            consume(*message);
        } catch (...) {
            fs::rename(claimed, original, error);
            throw;
        }
        fs::remove(claimed, error);
        return true;
    }
    return false;
}

bool Inbox::holds_message_from(std::string_view sender) const
{
    for (const auto& name : message_names(dir_)) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::string header(header_limit, '\0');
        in.getline(header.data(), static_cast<std::streamsize>(header.size()));
        header.resize(std::char_traits<char>::length(header.c_str()));
        if (in.gcount() > 0 && header.starts_with(sender_prefix) &&
            std::string_view(header).substr(sender_prefix.size()) == sender) {
            return true;
        }
    }
    return false;
}

std::size_t Inbox::count() const
{
    return message_names(dir_).size();
}

} // namespace zorl
