#include "zorl/transport.hpp"

#include "zorl/perch_id.hpp"
#include "zorl/system.hpp"
#include "zorl/token.hpp"

#include <array>
#include <charconv>
#include <ostream>
#include <string_view>
#include <utility>

namespace zorl {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using net::Milliseconds;

// The exchange: "ZORL2 <client token>" from the deliverer; "<server token>" back; then the
// sender, the message id and the body's length, each on a line, and the body; "OK" back once
// the poll has printed the message.
constexpr std::string_view hello_prefix = "ZORL2 ";
constexpr std::string_view confirmation = "OK\n";
constexpr std::size_t token_bytes = 16;
constexpr std::size_t line_limit = 256;
static_assert(line_limit >= hello_prefix.size() + 2 * token_bytes && line_limit >= perch_id_limit &&
                  line_limit >= 2 * message_id_bytes,
              "every line of the exchange fits the line limit");
constexpr std::size_t advert_limit = 256;
// A local peer answers at once; these bound a silent or dribbling one.
constexpr Milliseconds connect_timeout{2000};
constexpr Milliseconds exchange_timeout{5000};
// The poll confirms after printing, and printing waits for whoever reads its output.
constexpr Milliseconds confirmation_timeout{5000};
constexpr Milliseconds liveness_timeout{1000};

// Buffered reading of lines and counted bytes from a stream, all before one deadline.
class StreamReader {
public:
    StreamReader(net::Stream& stream, Clock::time_point deadline) : stream_(stream), deadline_(deadline) {}

    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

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
        std::array<char, 4096> chunk{};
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

bool is_process_tag(std::string_view text)
{
    const auto dot = text.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < text.size() && text.size() <= 41 &&
           text.find_first_not_of("0123456789", dot + 1) == std::string_view::npos &&
           text.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Number>
bool read_number(std::string_view text, Number& value)
{
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && stop == end && error == std::errc();
}

} // namespace

fs::path advert_path(const fs::path& perch_dir)
{
    return perch_dir / "listener";
}

ListenerAdvert make_advert(std::uint16_t port)
{
    return ListenerAdvert{port, random_hex(token_bytes), random_hex(token_bytes), sys::process_tag()};
}

std::string format_advert(const ListenerAdvert& advert)
{
    return std::to_string(advert.port) + "\n" + advert.client_token + "\n" + advert.server_token + "\n" +
           advert.process + "\n";
}

std::optional<ListenerAdvert> read_advert(const fs::path& perch_dir)
{
    std::string problem;
    const auto text = sys::read_regular_file(advert_path(perch_dir), advert_limit, problem);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    std::array<std::string_view, 4> lines;
    for (auto& line : lines) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    ListenerAdvert advert;
    if (!rest.empty() || !read_number(lines[0], advert.port) || advert.port == 0 || !is_token(lines[1]) ||
        !is_token(lines[2]) || !is_process_tag(lines[3])) {
        return std::nullopt;
    }
    advert.client_token = lines[1];
    advert.server_token = lines[2];
    advert.process = lines[3];
    return advert;
}

bool is_live(const ListenerAdvert& advert)
{
    // The poll sees a connection that closes at once and goes on waiting.
    return sys::is_process_running(advert.process) &&
           net::Stream::connect_loopback(advert.port, liveness_timeout).has_value();
}

bool hand_over(const ListenerAdvert& advert, const Message& message)
{
    if (!sys::is_process_running(advert.process)) {
        return false; // a poll killed before it could remove its advert
    }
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
    // Header and body in one write: the poll answers only once the body is whole, so a
    // second small write would wait for the acknowledgement of the first, which the
    // receiving system delays (some 40 ms on Linux).
    std::string hand =
        message.sender + "\n" + message.id + "\n" + std::to_string(message.body.size()) + "\n";
    hand += message.body;
    if (!stream->write_all(hand, left_until(deadline))) {
        return false;
    }
    reader.set_deadline(Clock::now() + confirmation_timeout);
    const auto confirmed = reader.bytes(confirmation.size());
    return confirmed && *confirmed == confirmation;
}

IncomingHandOver::IncomingHandOver(net::Stream stream)
    : stream_(std::move(stream)), deadline_(Clock::now() + exchange_timeout)
{
}

IncomingHandOver::Progress IncomingHandOver::advance(const ListenerAdvert& advert, std::ostream& warnings)
{
    std::array<char, 64 * 1024> chunk; // filled by each read before use
    for (;;) {
        const auto got = stream_.read_available(chunk);
        if (!got) {
            return Progress::Failed; // closed or broken before the message was whole
        }
        if (*got == 0) {
            return Progress::Waiting;
        }
        std::string_view bytes(chunk.data(), *got);
        if (stage_ == Stage::Body) {
            // Straight into the body: it may be a megabyte.
            const auto part = std::min(bytes.size(), body_length_ - message_.body.size());
            message_.body.append(bytes.substr(0, part));
            bytes.remove_prefix(part);
        }
        buffer_.append(bytes);
        const auto progress = parse(advert, warnings);
        if (progress != Progress::Waiting) {
            return progress;
        }
    }
}

std::optional<std::string> IncomingHandOver::take_line()
{
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
}

IncomingHandOver::Progress IncomingHandOver::parse(const ListenerAdvert& advert, std::ostream& warnings)
{
    for (;;) {
        if (stage_ == Stage::Body || stage_ == Stage::Done) {
            if (stage_ == Stage::Body && message_.body.size() < body_length_ && !buffer_.empty()) {
                const auto part = std::min(buffer_.size(), body_length_ - message_.body.size());
                message_.body.append(buffer_, 0, part);
                buffer_.erase(0, part);
            }
            if (message_.body.size() < body_length_) {
                return Progress::Waiting;
            }
            stage_ = Stage::Done;
            // The deliverer waits for the confirmation; anything more breaks the exchange.
            return buffer_.empty() ? Progress::Complete : Progress::Failed;
        }
        auto line = take_line();
        if (!line) {
            return buffer_.size() > line_limit ? Progress::Failed : Progress::Waiting;
        }
        switch (stage_) {
        case Stage::Hello:
            if (!line->starts_with(hello_prefix) ||
                !tokens_equal(std::string_view(*line).substr(hello_prefix.size()), advert.client_token)) {
                warnings << "zorl: warning: refused a connection that did not present this perch's token\n";
                return Progress::Failed;
            }
            // A few bytes into an empty socket buffer: this does not wait.
            if (!stream_.write_all(advert.server_token + "\n", left_until(deadline_))) {
                return Progress::Failed;
            }
            stage_ = Stage::Sender;
            break;
        case Stage::Sender:
            if (!is_valid_perch_id(*line)) {
                return Progress::Failed;
            }
            message_.sender = std::move(*line);
            stage_ = Stage::Id;
            break;
        case Stage::Id:
            if (!is_message_id(*line)) {
                return Progress::Failed;
            }
            message_.id = std::move(*line);
            stage_ = Stage::Length;
            break;
        case Stage::Length:
            if (!read_number(*line, body_length_) || body_length_ > message_limit) {
                return Progress::Failed;
            }
            message_.body.reserve(body_length_);
            stage_ = Stage::Body;
            break;
        case Stage::Body:
        case Stage::Done: break;
        }
    }
}

bool IncomingHandOver::confirm()
{
    return stream_.write_all(confirmation, left_until(Clock::now() + Milliseconds{1000}));
}

} // namespace zorl
