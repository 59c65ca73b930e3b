#include "zorl/transport.hpp"

#include "zorl/nestary.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/token.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <ostream>
#include <string_view>
#include <utility>

namespace zorl {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using net::Milliseconds;

constexpr std::string_view hello_prefix = "ZORL1 ";
constexpr std::string_view confirmation = "OK\n";
constexpr std::size_t token_bytes = 16;
constexpr std::size_t line_limit = 256;
// A local peer answers at once; these bound a silent or dribbling one.
constexpr Milliseconds connect_timeout{2000};
constexpr Milliseconds exchange_timeout{5000};

// Buffered reading of lines and counted bytes from a stream, all before one deadline.
class StreamReader {
public:
    StreamReader(net::Stream& stream, Clock::time_point deadline) : stream_(stream), deadline_(deadline) {}

    std::optional<std::string> line()
    {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string result = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return result;
            }
            if (buffer_.size() > line_limit || !fill()) {
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> bytes(std::size_t count)
    {
        while (buffer_.size() < count) {
            if (!fill()) {
                return std::nullopt;
            }
        }
        if (buffer_.size() == count) {
            return std::exchange(buffer_, std::string());
        }
        std::string result = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return result;
    }

private:
    bool fill()
    {
        const auto left = std::chrono::ceil<Milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::array<char, 16 * 1024> chunk{};
        const auto got = stream_.read_some(chunk, left);
        if (!got || *got == 0) {
            return false;
        }
        buffer_.append(chunk.data(), *got);
        return true;
    }

    net::Stream& stream_;
    Clock::time_point deadline_;
    std::string buffer_;
};

Milliseconds left_until(Clock::time_point deadline)
{
    return std::max(Milliseconds{1}, std::chrono::ceil<Milliseconds>(deadline - Clock::now()));
}

bool is_token(std::string_view text)
{
    return text.size() == token_bytes * 2 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

fs::path advert_path(const fs::path& perch_dir)
{
    return perch_dir / "listener";
}

ListenerAdvert make_advert(std::uint16_t port)
{
    return ListenerAdvert{port, random_hex(token_bytes), random_hex(token_bytes)};
}

std::string format_advert(const ListenerAdvert& advert)
{
    return std::to_string(advert.port) + "\n" + advert.client_token + "\n" + advert.server_token + "\n";
}

std::optional<ListenerAdvert> read_advert(const fs::path& perch_dir)
{
    const auto text = read_small_file(advert_path(perch_dir), 256);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    std::array<std::string_view, 3> lines;
    for (auto& line : lines) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    ListenerAdvert advert;
    const auto* port_end = lines[0].data() + lines[0].size();
    if (!rest.empty() || std::from_chars(lines[0].data(), port_end, advert.port).ptr != port_end ||
        advert.port == 0 || !is_token(lines[1]) || !is_token(lines[2])) {
        return std::nullopt;
    }
    advert.client_token = lines[1];
    advert.server_token = lines[2];
    return advert;
}

bool hand_over(const ListenerAdvert& advert, const Message& message)
{
    auto stream = net::Stream::connect_loopback(advert.port, connect_timeout);
    if (!stream) {
        return false;
    }
    const auto deadline = Clock::now() + exchange_timeout;
    StreamReader reader(*stream, deadline);
    std::string hello(hello_prefix);
    hello += advert.client_token;
    hello += '\n';
    if (!stream->write_all(hello, left_until(deadline))) {
        return false;
    }
    const auto answer = reader.line();
    // Without the second token the listener may be some other program on a reused port.
    if (!answer || !tokens_equal(*answer, advert.server_token)) {
        return false;
    }
    const std::string header = message.sender + "\n" + std::to_string(message.body.size()) + "\n";
    if (!stream->write_all(header, left_until(deadline)) || !stream->write_all(message.body, left_until(deadline))) {
        return false;
    }
    const auto confirmed = reader.bytes(confirmation.size());
    return confirmed && *confirmed == confirmation;
}

std::optional<Message> receive(net::Stream& stream, const ListenerAdvert& advert, std::ostream& warnings)
{
    const auto deadline = Clock::now() + exchange_timeout;
    StreamReader reader(stream, deadline);
    const auto hello = reader.line();
    if (!hello) {
        return std::nullopt;
    }
    if (!hello->starts_with(hello_prefix) ||
        !tokens_equal(std::string_view(*hello).substr(hello_prefix.size()), advert.client_token)) {
        warnings << "zorl: warning: refused a connection that did not present this perch's token\n";
        return std::nullopt;
    }
    if (!stream.write_all(advert.server_token + "\n", left_until(deadline))) {
        return std::nullopt;
    }
    Message message;
    const auto sender = reader.line();
    const auto length_text = reader.line();
    if (!sender || !is_valid_perch_id(*sender) || !length_text) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const auto* end = length_text->data() + length_text->size();
    if (length_text->empty() || std::from_chars(length_text->data(), end, length).ptr != end ||
        length > message_limit) {
        return std::nullopt;
    }
    auto body = reader.bytes(length);
    if (!body || !stream.write_all(confirmation, left_until(deadline))) {
        return std::nullopt;
    }
    message.sender = *sender;
    message.body = std::move(*body);
    return message;
}

} // namespace zorl
