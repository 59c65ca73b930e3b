/*
 * Checks messages and converts them between the in-memory Message, the spool file layout and the
 * text a reader sees. undeliverable_because is the single test of what is acceptable, and
 * decode_spooled applies it again to whatever it parses. Both header parsers go through
 * header_line, which moves a shared offset forward, so the sender line has to be read before the
 * id line and the rest is the body.
 */
#include "zorl/message.hpp"

#include "zorl/token.hpp"

namespace zorl {

namespace {

constexpr std::string_view sender_prefix = "from:";
constexpr std::string_view id_prefix = "id:";

// The line starting at `at` with `prefix` stripped; advances `at` past its line break.
std::optional<std::string_view> header_line(std::string_view content, std::size_t& at, std::string_view prefix)
{
    const auto end = content.find('\n', at);
    // Without a line break the header is cut short, so it is refused and `at` stays where it was.
    if (end == std::string_view::npos || content.substr(at, prefix.size()) != prefix) {
        return std::nullopt;
    }
    // The prefix holds no line break, so `end` lies at or after its end and the length cannot
    // wrap. For "from:ab\n" at 0, `end` is 7, the length is 7 - 0 - 5 = 2 and `at` becomes 8.
    const auto value = content.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
    return value;
}

} // namespace

std::string new_message_id()
{
    return random_hex(message_id_bytes);
}

bool is_message_id(std::string_view text) noexcept
{
    // Each byte gives two digits, so 16 bytes make exactly 32 characters; upper-case digits are
    // refused.
    return text.size() == 2 * message_id_bytes && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string undeliverable_because(const Message& message)
{
    if (message.body.size() > message_limit) {
        return "the message is larger than " + std::to_string(message_limit) + " bytes";
    }
    if (!is_valid_perch_id(message.sender)) {
        return "the sender is not a valid perch id of at most " + std::to_string(perch_id_limit) + " bytes";
    }
    if (!is_message_id(message.id)) {
        return "the message has no valid id";
    }
    return {};
}

std::string format_for_reader(const Message& message)
{
    std::string out;
    // The fixed labels and line breaks come to at most 31 bytes, so 32 covers them without a
    // second allocation.
    out.reserve(message.body.size() + message.sender.size() + message.id.size() + 32);
    out += message.body;
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    out += "__REPLY_TO__:";
    out += message.sender;
    out += "\n__MESSAGE_ID__:";
    out += message.id;
    out += '\n';
    return out;
}

std::string encode_for_spool(const Message& message)
{
    std::string content;
    content.reserve(sender_prefix.size() + message.sender.size() + id_prefix.size() + message.id.size() + 2 +
                    message.body.size());
    content += sender_prefix;
    content += message.sender;
    content += '\n';
    content += id_prefix;
    content += message.id;
    content += '\n';
    content += message.body;
    return content;
}

std::optional<std::string> spooled_sender(std::string_view head)
{
    std::size_t at = 0;
    const auto sender = header_line(head, at, sender_prefix);
    if (!sender || !is_valid_perch_id(*sender)) {
        return std::nullopt;
    }
    return std::string(*sender);
}

std::optional<Message> decode_spooled(std::string_view content)
{
    std::size_t at = 0;
    const auto sender = header_line(content, at, sender_prefix);
    // The id line is looked for only after a sender line was found, since `at` points to it only
    // then.
    const auto id = sender ? header_line(content, at, id_prefix) : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    // The body is everything after the second line break, so it may be empty or hold line breaks
    // itself.
    Message message{std::string(*id), std::string(*sender), std::string(content.substr(at))};
    if (!undeliverable_because(message).empty()) {
        return std::nullopt;
    }
    return message;
}

} // namespace zorl
