/*
 * Gets a message to a perch, by direct hand-over to a listening poll or else through the perch's
 * inbox, and keeps track of who wrote to it last. remember_sender() stores that id in a small file
 * in the perch's directory. last_sender() reads it back, and has_heard_from() combines it with the
 * messages still waiting.
 */
#include "zorl/delivery.hpp"

#include "zorl/error.hpp"
#include "zorl/inbox.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/system.hpp"
#include "zorl/transport.hpp"

namespace zorl {

namespace {

std::filesystem::path last_sender_path(const Nestary& nestary, const std::string& perch)
{
    return nestary.perch_dir(perch) / "last_from";
}

} // namespace

void deliver_message(const Nestary& nestary, const std::string& target, const Message& message)
{
    // Refused here, what a poll would set aside unread later.
    if (const std::string problem = undeliverable_because(message); !problem.empty()) {
        throw Error(problem + "; nothing was delivered");
    }
    if (const auto advert = read_advert(nestary.perch_dir(target)); advert && hand_over(*advert, message)) {
        return;
    }
    // Not create_directories: a perch stopped meanwhile must not come back as a bare directory.
    std::error_code error;
    // Makes one level only, and an inbox that already exists is no error, so what reaches the
    // throw is a missing perch directory or a real failure.
    std::filesystem::create_directory(nestary.inbox_dir(target), error);
    if (error) {
        throw Error("cannot spool the message for " + target + ": " + error.message());
    }
    Inbox(nestary.inbox_dir(target)).put(message);
}

void remember_sender(const Nestary& nestary, const std::string& perch, const std::string& sender)
{
    sys::write_file_atomically(last_sender_path(nestary, perch), sender + "\n", sys::FileAccess::Shared);
}

std::optional<std::string> last_sender(const Nestary& nestary, const std::string& perch)
{
    std::string problem;
    // The extra byte is for the line break that remember_sender() appends. A file without it, or
    // with an invalid id, counts as no known sender.
    auto text = sys::read_regular_file(last_sender_path(nestary, perch), perch_id_limit + 1, problem);
    if (!text || !text->ends_with('\n')) {
        return std::nullopt;
    }
    text->pop_back();
    if (!is_valid_perch_id(*text)) {
        return std::nullopt;
    }
    return text;
}

bool has_heard_from(const Nestary& nestary, const std::string& perch, const std::string& sender)
{
    if (!nestary.is_registered(perch)) {
        return false;
    }
    // An empty optional equals no string, so with no known sender the inbox decides.
    return last_sender(nestary, perch) == sender || Inbox(nestary.inbox_dir(perch)).holds_message_from(sender);
}

} // namespace zorl
