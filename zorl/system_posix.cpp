#include "zorl/system.hpp"

#include "zorl/error.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorl::sys {

namespace {

volatile std::sig_atomic_t termination_flag = 0;

extern "C" void on_termination(int /*signal*/)
{
    termination_flag = 1;
}

std::string system_message(int error)
{
    return std::strerror(error);
}

std::string hex(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environment_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

void watch_termination()
{
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking wait returns early and sees the flag
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

bool termination_requested() noexcept
{
    return termination_flag != 0;
}

long long process_id() noexcept
{
    return static_cast<long long>(::getpid());
}

void random_bytes(std::span<unsigned char> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error("cannot read the system's random source: " + system_message(errno));
        }
        done += static_cast<std::size_t>(got);
    }
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FileAccess access)
{
    unsigned char suffix[8];
    random_bytes(suffix);
    std::filesystem::path temporary = path;
    temporary.replace_filename("." + path.filename().string() + ".tmp-" + hex(suffix));

    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw Error("cannot create " + temporary.string() + ": " + system_message(errno));
    }
    auto fail = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw Error(what + " " + temporary.string() + ": " + system_message(error));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw Error("cannot write " + temporary.string() + ": " + system_message(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw Error("cannot rename " + temporary.string() + " to " + path.string() + ": " + system_message(error));
    }
}

} // namespace zorl::sys
