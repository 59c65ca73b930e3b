#include "zorl/net.hpp"

#include "zorl/error.hpp"
#include "zorl/windows.hpp"

#include <algorithm>
#include <climits>
#include <string>

namespace zorl::net {

namespace {

using Clock = std::chrono::steady_clock;

enum class Direction { Read, Write };

// Sockets need Winsock started once per process; it stays up until the process ends.
bool winsock_started()
{
    // The static is initialised once, even with several threads calling, so a failed start is
    // remembered and not tried again. WSAStartup returns its error code directly, which is why the
    // code is kept here and put into the last error below.
    static const int failure = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (failure != 0) {
        ::WSASetLastError(failure); // for the caller's message
    }
    return failure == 0;
}

SOCKET socket_of(const Socket& socket)
{
    return static_cast<SOCKET>(socket.handle());
}

std::string system_message(int error)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer, to be released with LocalFree. Inserts are ignored because
    // no arguments are passed for placeholders in the text.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "socket error " + std::to_string(error);
    }
    const int wide_length = static_cast<int>(length);
    // The first call only measures the UTF-8 size, the second fills the string. Passing the length
    // explicitly leaves the terminating null out of both.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, wide_length, message.data(), size, nullptr, nullptr);
    ::LocalFree(text);
    // System messages usually end in a full stop and a line break; both go, so that the text can
    // end a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Waits until `socket` is ready for `direction` or `deadline` passes; false on time-out or
// error. A failed connect shows up in the error set, not the write set, and so ends the wait.
bool wait_for(SOCKET socket, Direction direction, Clock::time_point deadline)
{
    // Rounded up, so that a last fraction of a microsecond still counts as time left instead of
    // becoming 0.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    // Keeps the seconds within a 32-bit long: 2^40 microseconds become 1,099,511 seconds and
    // 627,776 microseconds.
    const auto capped = std::min<long long>(left, 1LL << 40);
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(capped / 1'000'000);
    timeout.tv_usec = static_cast<long>(capped % 1'000'000);
    fd_set ready{};
    ready.fd_count = 1;
    ready.fd_array[0] = socket;
    fd_set failed = ready;
    // Winsock ignores the first argument. The socket is in the failed set whichever direction is
    // asked for, so an error ends the wait early.
    const int count = ::select(0, direction == Direction::Read ? &ready : nullptr,
                               direction == Direction::Write ? &ready : nullptr, &failed, &timeout);
    // select leaves only the ready sockets in each set. A socket reported only as failed makes
    // count 1 but empties `ready`, and the result is false.
    return count > 0 && ready.fd_count == 1;
}

bool make_non_blocking(SOCKET socket)
{
    u_long on = 1;
    return ::ioctlsocket(socket, static_cast<long>(FIONBIO), &on) == 0;
}

Socket new_socket()
{
    if (!winsock_started()) {
        return Socket();
    }
    // The handle is not inherited, so a child process cannot keep the connection or port open
    // after this process closes it.
    const SOCKET handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        return Socket();
    }
    if (!make_non_blocking(handle)) {
        const int error = ::WSAGetLastError();
        ::closesocket(handle);
        ::WSASetLastError(error); // for the caller's message
        return Socket();
    }
    return Socket(static_cast<std::uintptr_t>(handle));
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

// Winsock takes lengths as int. A larger buffer is cut to INT_MAX, which callers can bear because
// they work with the count actually moved.
int io_size(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this check a self-move would close the handle and then lose it.
    if (this != &other) {
        if (handle_ != no_handle) {
            ::closesocket(static_cast<SOCKET>(handle_));
        }
        handle_ = other.handle_;
        // The source gives up ownership, so its destructor does not close the handle a second
        // time.
        other.handle_ = no_handle;
    }
    return *this;
}

Socket::~Socket()
{
    if (handle_ != no_handle) {
        ::closesocket(static_cast<SOCKET>(handle_));
    }
}

// One deadline covers the whole attempt. Each failure path returns nullopt and leaves closing to
// the local Socket.
std::optional<Stream> Stream::connect_loopback(std::uint16_t port, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    Socket socket = new_socket();
    if (socket.handle() == Socket::no_handle) {
        return std::nullopt;
    }
    const SOCKET handle = socket_of(socket);
    const sockaddr_in address = loopback(port);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // On a non-blocking socket WSAEWOULDBLOCK means that the connection is under way; any
        // other error is final.
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(handle, Direction::Write, deadline)) {
            return std::nullopt;
        }
        int error = 0;
        int length = sizeof error;
        // Writability ends the wait, but SO_ERROR holds the outcome of the attempt, so both the
        // query and its value must be clean.
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
            error != 0) {
            return std::nullopt;
        }
    }
    return Stream(std::move(socket));
}

// Returns as soon as anything arrives, possibly less than the buffer holds; 0 for a non-empty
// buffer means the peer has closed its side. Because recv comes before the wait, bytes already
// there are returned even with a timeout of 0.
std::optional<std::size_t> Stream::read_some(std::span<char> buffer, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const SOCKET handle = socket_of(socket_);
    for (;;) {
        const int got = ::recv(handle, buffer.data(), io_size(buffer.size()), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(handle, Direction::Read, deadline)) {
            return std::nullopt;
        }
    }
}

// Here 0 means that nothing has arrived yet, while a closed connection gives nullopt like an error
// does. In read_some it is the closed connection that gives 0, so callers cannot treat the two
// results alike.
std::optional<std::size_t> Stream::read_available(std::span<char> buffer)
{
    const int got = ::recv(socket_of(socket_), buffer.data(), io_size(buffer.size()), 0);
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        return 0;
    }
    return std::nullopt;
}

// The timeout is for all the bytes together, not for each send. After false, part of them may
// already have gone out, so repeating the call on the same stream could send them twice.
bool Stream::write_all(std::string_view bytes, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const SOCKET handle = socket_of(socket_);
    while (!bytes.empty()) {
        const int sent = ::send(handle, bytes.data(), io_size(bytes.size()), 0);
        if (sent >= 0) {
            // send may take only part of the bytes; the view shrinks to the rest and the loop goes
            // on without waiting.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(handle, Direction::Write, deadline)) {
            return false;
        }
    }
    return true;
}

Listener Listener::open_loopback()
{
    Socket socket = new_socket();
    if (socket.handle() == Socket::no_handle) {
        const int error = ::WSAGetLastError();
        throw Error("cannot open a socket: " + system_message(error));
    }
    const SOCKET handle = socket_of(socket);
    // Without this another program could bind the same address and port and take connections.
    const BOOL exclusive = TRUE;
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one into
    // `address`.
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    // The order matters: the exclusive option has to be set before bind, and the port is known
    // only after it. The chain stops at the first failure, so the last error belongs to the call
    // that failed.
    if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle, listen_backlog) != 0 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before the message is built and before unwinding closes the socket, since either
        // may change the last error.
        const int error = ::WSAGetLastError();
        throw Error("cannot listen on 127.0.0.1: " + system_message(error));
    }
    return Listener(std::move(socket), ::ntohs(address.sin_port));
}

// Takes one waiting connection without blocking. Callers can repeat it until it returns nullopt
// and then look at `short_of_resources`, which is set on every path.
std::optional<Stream> Listener::try_accept(bool& short_of_resources)
{
    const SOCKET client = ::accept(socket_of(socket_), nullptr, nullptr);
    if (client == INVALID_SOCKET) {
        const int error = ::WSAGetLastError();
        short_of_resources = error == WSAEMFILE || error == WSAENOBUFS;
        return std::nullopt; // unless short of resources: none waiting, or the peer gave up already
    }
    short_of_resources = false;
    // Owned from here on, so that the failure return below closes the connection.
    Socket socket(static_cast<std::uintptr_t>(client));
    // An accepted socket takes the listener's mode; set it anyway rather than rely on that.
    if (!make_non_blocking(client)) {
        return std::nullopt;
    }
    return Stream(std::move(socket));
}

// The result has one entry for each handle, in the same order. All are false after a time-out or
// when select fails, so the caller cannot tell these apart. At most wait_limit handles may be
// passed, because FD_SET drops sockets beyond FD_SETSIZE without a word.
std::vector<bool> wait_readable(std::span<const std::uintptr_t> handles, Milliseconds timeout)
{
    static_assert(wait_limit <= FD_SETSIZE, "select takes every socket of a wait");
    fd_set readable{};
    fd_set failed{};
    for (const auto handle : handles) {
        FD_SET(static_cast<SOCKET>(handle), &readable);
        FD_SET(static_cast<SOCKET>(handle), &failed);
    }
    // A negative timeout becomes 0, a mere look without waiting. The upper bound, about 12 days,
    // keeps the later conversions in range.
    const auto wait = std::clamp<long long>(timeout.count(), 0, 1LL << 30);
    if (handles.empty()) {
        // select refuses three empty sets at once instead of waiting.
        ::Sleep(static_cast<DWORD>(wait));
        return {};
    }
    timeval limit{};
    limit.tv_sec = static_cast<long>(wait / 1000);
    // For 1500 ms the limit is 1 second and 500,000 microseconds.
    limit.tv_usec = static_cast<long>(wait % 1000 * 1000);
    std::vector<bool> ready(handles.size(), false);
    if (::select(0, &readable, nullptr, &failed, &limit) > 0) {
        for (std::size_t i = 0; i < handles.size(); ++i) {
            const auto socket = static_cast<SOCKET>(handles[i]);
            // A failed socket counts as ready too, so that the caller's next call on it meets the
            // error instead of waiting on.
            ready[i] = FD_ISSET(socket, &readable) || FD_ISSET(socket, &failed);
        }
    }
    return ready;
}

} // namespace zorl::net
