/*
 * Implements the loopback sockets on POSIX calls. Every socket made here is non-blocking and
 * close-on-exec, so the stream methods try the call first and wait in poll only when it would
 * block. connect_loopback, read_some and write_all fix a deadline at the start, so that repeated
 * waits share one timeout. Socket owns the descriptor and closes it on every early return.
 * wait_readable watches several handles at once, after which read_available and try_accept can
 * take what is there without waiting.
 */
#include "zorl/net.hpp"

#include "zorl/error.hpp"

#include "native_zorl/system_features.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zorl::net {

namespace {

int fd_of(const Socket& socket)
{
    return static_cast<int>(socket.handle());
}

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on time-out, signal or error.
bool wait_for(int fd, short events, Clock::time_point deadline)
{
    // Rounded up, so that 0.3 ms left waits 1 ms; rounding down would give 0 and report a time-out
    // too soon.
    const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    pollfd entry{fd, events, 0};
    // The cap of 1 << 30 ms, about 12 days, keeps the value within the int that poll takes.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    // poll also returns a positive count for an error or hang-up on `fd`; the caller's next socket
    // call then reports it.
    return ready > 0;
}

#if NATIVE_ZORL_HAVE_MSG_NOSIGNAL
// Sending to a peer that has closed then fails with EPIPE instead of raising SIGPIPE.
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0; // SIGPIPE is ignored by the whole process (prepare_process)
#endif

bool make_non_blocking(int fd)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

#if !NATIVE_ZORL_HAVE_SOCK_CLOEXEC || !NATIVE_ZORL_HAVE_ACCEPT4
// Set after the socket is made: the tool runs one thread and starts no
// programs, so nothing can inherit the socket in between.
bool make_close_on_exec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Closes `fd` and returns -1, keeping errno.
int discard(int fd)
{
    // close may overwrite errno, and callers read it to learn why the socket could not be made.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}
#endif

int open_stream_socket()
{
#if NATIVE_ZORL_HAVE_SOCK_CLOEXEC
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The conditional covers the whole `||`: a failed call passes its -1 through, and only an open
    // descriptor that could not be marked is discarded.
    return fd < 0 || make_close_on_exec(fd) ? fd : discard(fd);
#endif
}

int accept_client(int listener)
{
#if NATIVE_ZORL_HAVE_ACCEPT4
    // Both flags are asked for explicitly, since an accepted socket does not dependably take them
    // over from the listener.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    const int fd = ::accept(listener, nullptr, nullptr);
    return fd < 0 || (make_close_on_exec(fd) && make_non_blocking(fd)) ? fd : discard(fd);
#endif
}

Socket new_socket()
{
    const int fd = open_stream_socket();
    if (fd < 0) {
        return Socket();
    }
    // The descriptor gets its owner before the next step can fail, so the early return closes it.
    Socket socket(static_cast<std::uintptr_t>(fd));
    if (!make_non_blocking(fd)) {
        return Socket();
    }
    return socket;
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are stored in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test, assigning a socket to itself would close its descriptor and lose the
    // handle.
    if (this != &other) {
        if (handle_ != no_handle) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = no_handle;
    }
    return *this;
}

Socket::~Socket()
{
    if (handle_ != no_handle) {
        ::close(static_cast<int>(handle_));
    }
}

std::optional<Stream> Stream::connect_loopback(std::uint16_t port, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    Socket socket = new_socket();
    if (socket.handle() == Socket::no_handle) {
        return std::nullopt;
    }
    const int fd = fd_of(socket);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // On a non-blocking socket EINPROGRESS means the connection is still being made; it turns
        // writable once the attempt has ended.
        if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, deadline)) {
            return std::nullopt;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means finished, not connected: SO_ERROR holds the outcome, such as a refused
        // connection.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return std::nullopt;
        }
    }
    return Stream(std::move(socket));
}

std::optional<std::size_t> Stream::read_some(std::span<char> buffer, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const int fd = fd_of(socket_);
    for (;;) {
        // Data that is already there is returned even with a zero timeout, because the deadline is
        // looked at only when recv would block.
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLIN, deadline)) {
            return std::nullopt;
        }
    }
}

// The meanings differ from read_some: here 0 says that nothing has arrived yet, so the end of the
// stream, where recv returns 0, has to become nullopt.
std::optional<std::size_t> Stream::read_available(std::span<char> buffer)
{
    const int fd = fd_of(socket_);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return std::nullopt;
    }
}

bool Stream::write_all(std::string_view bytes, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const int fd = fd_of(socket_);
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), send_flags);
        if (sent >= 0) {
            // send may take only part: if it takes 4 of 10 bytes, the next round sends the other
            // 6. An empty `bytes` succeeds without a call.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

Listener Listener::open_loopback()
{
    Socket socket = new_socket();
    if (socket.handle() == Socket::no_handle) {
        throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
    }
    const int fd = fd_of(socket);
    // Port 0 asks the system to choose a free one.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // The calls must run in this order, and `||` stops at the first failure, so errno belongs to
    // that call. getsockname overwrites `address` with the port that bind picked.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, listen_backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw Error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    return Listener(std::move(socket), ntohs(address.sin_port));
}

std::optional<Stream> Listener::try_accept(bool& short_of_resources)
{
    // Cleared on each call, so a flag left from an earlier shortage cannot mislead the caller.
    short_of_resources = false;
    for (;;) {
        const int client = accept_client(fd_of(socket_));
        if (client >= 0) {
            return Stream(Socket(static_cast<std::uintptr_t>(client)));
        }
        // Told apart from an empty queue because the listener stays readable: a caller that went
        // straight back to wait_readable would be woken at once, over and over.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            short_of_resources = true;
            return std::nullopt;
        }
        // Only an interrupted accept is tried again.
        if (errno != EINTR) {
            return std::nullopt; // none waiting, or the peer gave up already
        }
    }
}

std::vector<bool> wait_readable(std::span<const std::uintptr_t> handles, Milliseconds timeout)
{
    std::vector<pollfd> entries;
    entries.reserve(handles.size());
    for (const auto handle : handles) {
        entries.push_back(pollfd{static_cast<int>(handle), POLLIN, 0});
    }
    // A negative timeout would make poll wait without end, so it becomes 0; the upper cap keeps
    // the value within int.
    const auto wait = std::clamp<long long>(timeout.count(), 0, 1 << 30);
    // One entry per handle, all false, which is also the answer after a time-out or a signal.
    std::vector<bool> ready(handles.size(), false);
    // A signal ends the wait early: the caller looks at its flags and waits again.
    if (::poll(entries.data(), entries.size(), static_cast<int>(wait)) > 0) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // poll reports errors, hang-ups and invalid descriptors without being asked. They
            // count as ready so that the caller's next read meets the failure instead of waiting
            // on a dead handle.
            ready[i] = (entries[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
        }
    }
    return ready;
}

} // namespace zorl::net
