#include "zorl/system.hpp"

#include "zorl/error.hpp"
#include "zorl/system_pieces.hpp"

#include "native_zorl/system_features.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#if NATIVE_ZORL_HAVE_SYS_RANDOM_H
#include <sys/random.h>
#endif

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

#if NATIVE_ZORL_HAVE_PROC_STAT
// Fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ')'.
struct ProcessStat {
    char state = '?';
    unsigned long long start = 0;
};

// Nullopt when the process has ended or its file is not what it should be; `unknown` is set
// instead when the system could not tell (no descriptor or memory left, say).
std::optional<ProcessStat> process_stat(long long pid, bool& unknown)
{
    ReadProblem problem;
    const auto text = pieces::read_regular("/proc/" + std::to_string(pid) + "/stat", 4096, false, problem);
    unknown = !text && problem.kind == ReadProblem::Kind::System;
    if (!text) {
        return std::nullopt;
    }
    const auto name_end = text->rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text->size()) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.state = (*text)[name_end + 2];
    // The start time is field 22; the state, field 3, is the first after the name.
    std::size_t at = name_end + 2;
    for (int field = 3; field < 22; ++field) {
        at = text->find(' ', at);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        ++at;
    }
    const char* end = text->data() + text->size();
    if (std::from_chars(text->data() + at, end, stat.start).ec != std::errc()) {
        return std::nullopt;
    }
    return stat;
}

#endif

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

void append_to_file(const std::filesystem::path& path, std::string_view bytes)
{
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error("cannot append to " + path.string() + ": " + system_message(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error("cannot append to " + path.string() + ": it is not a regular file");
    }
    ssize_t wrote = 0;
    do {
        wrote = ::write(fd, bytes.data(), bytes.size());
    } while (wrote < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (wrote < 0 || static_cast<std::size_t>(wrote) != bytes.size()) {
        throw Error("cannot append to " + path.string() + ": " +
                    (wrote < 0 ? system_message(error) : std::string("short write")));
    }
}

namespace pieces {

std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t limit, bool head,
                                        ReadProblem& problem)
{
    const auto fail = [&](ReadProblem::Kind kind, std::string text) {
        problem = ReadProblem{kind, std::move(text)};
        return std::nullopt;
    };
    // ESRCH: a file below /proc of a process that ended meanwhile.
    const auto failed_call = [&](int error) {
        return error == ENOENT || error == ENOTDIR || error == ESRCH
                   ? fail(ReadProblem::Kind::Missing, "it does not exist")
                   : fail(ReadProblem::Kind::System, "cannot read it: " + system_message(error));
    };
    const auto not_regular = [&] { return fail(ReadProblem::Kind::NotRegular, "it is not a regular file"); };
    // stat first: opening some devices does something, even without reading.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return failed_call(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular();
    }
    // O_NONBLOCK: should a FIFO take the file's place after the stat, opening it does not wait
    // for a writer; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return failed_call(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) {
        return failed_call(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular();
    }
    const auto too_large = [&] {
        return fail(ReadProblem::Kind::TooLarge, "it is larger than " + std::to_string(limit) + " bytes");
    };
    if (!head && static_cast<unsigned long long>(info.st_size) > limit) {
        return too_large();
    }
    // One byte more than allowed shows a file that grew past the limit since the fstat.
    const std::size_t wanted = head ? limit : limit + 1;
    std::string content(std::min<std::size_t>(wanted, static_cast<std::size_t>(info.st_size) + 1), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (content.size() == wanted) {
                break;
            }
            content.resize(std::min(wanted, content.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed_call(errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (!head && got > limit) {
        return too_large();
    }
    content.resize(got);
    return content;
}

unsigned long long own_start_time()
{
#if NATIVE_ZORL_HAVE_PROC_STAT
    bool unknown = false;
    const auto stat = process_stat(::getpid(), unknown);
    return stat ? stat->start : 0;
#else
    return 0; // the system keeps no /proc/<pid>/stat: a tag holds the process id alone
#endif
}

bool is_running(unsigned long long pid, unsigned long long start)
{
    if (pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
#if NATIVE_ZORL_HAVE_PROC_STAT
    if (start != 0) {
        // A zombie has ended; only its parent has not looked yet. A process the system cannot
        // tell about counts as running: what it holds waits, and nothing is lost.
        bool unknown = false;
        const auto stat = process_stat(static_cast<long long>(pid), unknown);
        return unknown || (stat && stat->start == start && stat->state != 'Z' && stat->state != 'X');
    }
#else
    (void)start;
#endif
    // Without a start time a later process given the same id counts as the
    // same one, and so does a zombie: the claim waits, nothing is lost.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace pieces

void test_stop_point(std::string_view point)
{
    static const std::optional<std::string> stop_at = environment_variable("ZORL_TEST_STOP_AT");
    if (stop_at && *stop_at == point) {
        ::raise(SIGSTOP);
    }
}

void SpareDescriptor::release() noexcept
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void SpareDescriptor::restore() noexcept
{
    if (descriptor_ < 0) {
        descriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

void random_bytes(std::span<unsigned char> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
#if NATIVE_ZORL_HAVE_GETRANDOM
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
#else
        // At most 256 bytes a call.
        const std::size_t wanted = std::min<std::size_t>(out.size() - done, 256);
        const ssize_t got = ::getentropy(out.data() + done, wanted) == 0 ? static_cast<ssize_t>(wanted) : -1;
#endif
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
    const std::filesystem::path temporary = pieces::temporary_path(path);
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
