/*
 * Lets tests observe and disturb a running tool from outside: its output is cut into messages, its
 * process state is read from /proc, its port is connected to, and its system calls are made to
 * fail through strace. The helpers keep no state between calls except one cached answer on whether
 * strace works. Ask for that answer before wrapping a command, because the wrapping itself does
 * not check. Failures come back as a short list, false or -1, so the calling test has to assert on
 * them.
 */
#include "tool_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zorl_test {

std::vector<Reading> readings(const std::string& out)
{
    static const std::string reply_marker = "__REPLY_TO__:";
    static const std::string id_marker = "__MESSAGE_ID__:";
    std::vector<Reading> found;
    std::size_t at = 0;
    for (;;) {
        const auto reply = out.find(reply_marker, at);
        const auto sender_end = reply == std::string::npos ? reply : out.find('\n', reply);
        // A missing marker makes both positions npos and ends the search. Otherwise sender_end + 1
        // is at most the size, so compare cannot throw.
        if (sender_end == std::string::npos || out.compare(sender_end + 1, id_marker.size(), id_marker) != 0) {
            return found;
        }
        const auto id = sender_end + 1 + id_marker.size();
        // The id takes 32 characters and its line feed one more. Output cut within either is not
        // counted as a message.
        if (out.size() < id + 33 || out[id + 32] != '\n') {
            return found;
        }
        // The body keeps the line feed before the marker: "hi\n__REPLY_TO__:s\n" gives "hi\n" and
        // "s".
        found.push_back(Reading{out.substr(at, reply - at),
                                out.substr(reply + reply_marker.size(), sender_end - reply - reply_marker.size()),
                                out.substr(id, 32)});
        at = id + 33;
    }
}

bool wait_until_stopped(int pid)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The process name may itself contain ')', so the last one counts: in "12 (a) b) T 1" the
        // state is the T two places after it. A file that is gone reads as ended.
        const auto name_end = stat.rfind(')');
        const char state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : 'Z';
        if (state == 'T' || state == 'Z') {
            return state == 'T';
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int connect_loopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval bound{10, 0}; // a test must not hang on a peer that keeps silent
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

const char* const strace_path = "/usr/bin/strace";

} // namespace

bool can_inject_faults()
{
    static const bool usable =
        fs::exists(strace_path) &&
        run_child(ChildCommand{strace_path, {"-f", "-o", "/dev/null", "/bin/true"}, {}, std::nullopt}).exit_code == 0;
    return usable;
}

ChildCommand under_strace(ChildCommand command, const std::string& expression)
{
    // The program must go in before the next line overwrites it. The output path has to stay at
    // index 2, where the passing-fault test replaces it to get a trace.
    command.args.insert(command.args.begin(), {"-f", "-o", "/dev/null", "-e", expression, command.program});
    command.program = strace_path;
    // LeakSanitizer cannot run under ptrace: a sanitized tool would end in its error instead.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    command.env.emplace_back("ASAN_OPTIONS", std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
                                                 (sanitizer_options != nullptr ? ":" : "") + "detect_leaks=0");
    return command;
}

} // namespace zorl_test
