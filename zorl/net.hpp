#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// Loopback TCP with bounded waits; one source file per system.
namespace zorl::net {

using Milliseconds = std::chrono::milliseconds;

/// An open socket; closes it when destroyed. The handle is wide enough for any system's kind.
class Socket {
public:
    static constexpr std::uintptr_t no_handle = ~std::uintptr_t{0};

    Socket() = default;
    explicit Socket(std::uintptr_t handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = no_handle; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    [[nodiscard]] std::uintptr_t handle() const noexcept { return handle_; }

private:
    std::uintptr_t handle_ = no_handle;
};

/// One end of an established connection.
class Stream {
public:
    explicit Stream(Socket socket) : socket_(std::move(socket)) {}

    /// Connects to 127.0.0.1:`port`; nullopt when nothing accepts within `timeout`.
    [[nodiscard]] static std::optional<Stream> connect_loopback(std::uint16_t port, Milliseconds timeout);

    /// Reads what has arrived, waiting at most `timeout` for the first byte:
    /// the count read, 0 at end of stream, nullopt on time-out or error.
    [[nodiscard]] std::optional<std::size_t> read_some(std::span<char> buffer, Milliseconds timeout);

    /// Reads what has arrived without waiting: the count read, 0 when nothing has, nullopt at
    /// end of stream or on error.
    [[nodiscard]] std::optional<std::size_t> read_available(std::span<char> buffer);

    /// Writes all of `bytes` within `timeout`; false on time-out or error.
    [[nodiscard]] bool write_all(std::string_view bytes, Milliseconds timeout);

    [[nodiscard]] std::uintptr_t handle() const noexcept { return socket_.handle(); }

private:
    Socket socket_;
};

/// Connections a listener keeps waiting for it. A burst of deliveries beyond it would see its
/// connections dropped and retried a second later.
inline constexpr int listen_backlog = 128;

/// A socket listening on 127.0.0.1 at a port the system chose.
class Listener {
public:
    /// Throws Error when the system refuses.
    [[nodiscard]] static Listener open_loopback();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

    /// A connection that is waiting to be accepted, without waiting for one. Nullopt when none
    /// waits, and also when the process or the system has no descriptor or memory left for
    /// one: then `short_of_resources` is set, and the connection stays waiting, so that the
    /// listener stays readable.
    [[nodiscard]] std::optional<Stream> try_accept(bool& short_of_resources);

    [[nodiscard]] std::uintptr_t handle() const noexcept { return socket_.handle(); }

private:
    Listener(Socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

    Socket socket_;
    std::uint16_t port_;
};

/// The most sockets that wait_readable takes at once.
inline constexpr std::size_t wait_limit = 48;

/// Waits until at least one of `handles` (of streams or listeners, at most wait_limit) can be
/// read, has a connection waiting, has failed or was closed by its peer, or until `timeout`
/// passes or a signal arrives. Which of them are ready, in the order given. With no handles it
/// just waits for `timeout` (or a signal).
[[nodiscard]] std::vector<bool> wait_readable(std::span<const std::uintptr_t> handles, Milliseconds timeout);

} // namespace zorl::net
