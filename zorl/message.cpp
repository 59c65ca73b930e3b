#include "zorl/message.hpp"

namespace zorl {

std::string format_for_reader(const Message& message)
{
    std::string out;
    out.reserve(message.body.size() + message.sender.size() + 16);
    out += message.body;
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    out += "__REPLY_TO__:";
    out += message.sender;
    out += '\n';
    return out;
}

} // namespace zorl
