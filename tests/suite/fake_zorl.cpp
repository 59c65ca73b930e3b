// A scripted stand-in for zorl, so that the suite's tests can be run against a
// tool that misbehaves in exactly the way a test needs.
//
// FAKE_ZORL_SCRIPT names the script: one rule per line, fields separated by
// " | ". The first field is the argument list joined by single spaces, or "*"
// for any; the first rule whose argument list equals this run's (or is "*")
// decides what the run does.
// The other fields are actions, done in order:
//   exit CODE         the exit code at the end (0 when not given)
//   stdout BYTES      write BYTES to standard output
//   stderr BYTES      write BYTES to standard error
//   file PATH         create an empty file below $HOME, with missing parents
//   dir PATH          create a directory below $HOME, with missing parents
//   sleep MS          pause MS milliseconds
//   kill              end by SIGTERM: no exit code on POSIX systems, exit code 3
//                     from the Windows C runtime
//   flood STREAM N    write N bytes of 'x' lines to stdout or stderr
//   repeat STREAM N BYTES  write BYTES again and again to stdout or stderr,
//                     cut at N bytes
//   spew STREAM       write "aaaa" lines to stdout or stderr until killed (or
//                     until the reader has gone)
//   daemon MS         start a process that holds this run's standard output and
//                     error open for MS milliseconds, and go on without it
//   detach MS         start a process that leaves this run's process group and
//                     session (setsid; on Windows it asks to break away from the
//                     job) and holds the output open for MS milliseconds
//   double-detach MS  start a process that does the same with its output on the
//                     null device, through an intermediate one that detaches
//                     first and ends (a double fork, as daemons do)
//   leave KIND MS     (POSIX) start a process that detaches as double-detach does,
//                     then hides from the suite, and sleeps MS milliseconds. KIND:
//                       hidden      not dumpable (prctl(PR_SET_DUMPABLE, 0)), as
//                                   ssh-agent does: another process of its user
//                                   cannot read its environment
//                       home        execs this program with HOME=/
//                       bare        execs this program with no environment at all
//                       rewritten   overwrites the value of HOME in its own
//                                   environment block
//                       exec-chain  execs this program again and again for a
//                                   second, then sleeps
//                       leaderless  sleeps in a second thread after its first
//                                   one ended (pthread_exit): a zombie leader
//   unshare MS FLAG...  (Linux) start a process that detaches likewise and execs
//                     `unshare FLAG...` with this program, which sleeps MS
//                     milliseconds in the new namespaces
//   readonly PATH     make the directory PATH below $HOME holding a file `file`,
//                     and make both read-only (Windows: the attribute, which
//                     DeleteFile and RemoveDirectory refuse; POSIX: no write
//                     permission)
//   hold PATH MS      create the file PATH below $HOME and start a process that
//                     holds it open, without sharing deletion, for MS
//                     milliseconds, its output on the null device; go on once it
//                     holds the file
//   ignore-stdin      close standard input unread (done first, wherever written)
//   snapshot          add every entry below $HOME, with file contents, to the log
//   link PATH TARGET  make PATH below $HOME a symbolic link to TARGET, replacing
//                     what is there (on Windows a directory link when TARGET is
//                     a directory; wine makes it a link of the host)
//   fifo PATH         make PATH below $HOME a named pipe (POSIX systems only)
//   take PATH FROM    move the directory FROM to PATH below $HOME: under wine,
//                     a link that the host made in it shows as a reparse point,
//                     which wine itself cannot make (wine moves what a link
//                     points to, not the link, so the link goes inside a folder)
//   private-fifo STREAM  (POSIX) in the suite's own folder for this home, found
//                     as any program of the user finds it
//                     ($(dirname $HOME)/.native_zorl-*/$(basename $HOME)), put a
//                     named pipe in the place of every tool-output-*.STREAM
//   private-link PATH TARGET  (POSIX) make PATH in that folder a symbolic link
//                     to TARGET, replacing what is there
//   swap-home TARGET MS  (POSIX) start a process that leaves as `leave home`
//                     does and, for MS milliseconds, again and again moves
//                     $HOME aside, puts a link to TARGET in its place, and
//                     puts it back
//   plant-claude TARGET MS  (Linux) start a process that leaves as `leave
//                     home` does and, for MS milliseconds, makes `.claude` in
//                     every folder made in $HOME's parent a link to TARGET,
//                     moving aside a `.claude` made there already
// BYTES may hold the escapes \n, \t, \\ and \xHH, so that any byte can be written.
// Empty lines and lines starting with '#' are skipped. A run that no rule
// matches exits 0 without output.
//
// FAKE_ZORL_LOG, when set, names a file to which every run appends, as it starts
// (standard input read to its end first), one line:
//   HOME<TAB>arguments | session=<ZORL_SESSION_ID or (unset)> | stdin=<bytes read, escaped>
// with "(ignored)" in place of the stdin field under ignore-stdin.
//
// FAKE_ZORL_PIDS, when set, names a file to which every run, and every process
// started by `daemon`, `detach`, `double-detach`, `leave` and `unshare` (and the
// one unshare starts), appends its process id and a line feed as it starts, so
// that a test can check that none is left running. The run goes on once the
// ids of what it started are noted.

#include "tests/file_contents.hpp"
#include "tests/suite/fake_log.hpp"
#include "tests/suite/fake_processes.hpp"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include "platform/windows.hpp"
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#endif
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

constexpr int script_error_status = 99;

struct Rule {
    std::string arguments;
    std::vector<std::string> actions;
};

[[noreturn]] void give_up(const std::string& message) {
    std::fprintf(stderr, "fake_zorl: %s\n", message.c_str());
    std::exit(script_error_status);
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::vector<std::string> split(std::string_view line, std::string_view separator) {
    std::vector<std::string> fields;
    for (;;) {
        const auto at = line.find(separator);
        fields.emplace_back(line.substr(0, at));
        if (at == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(at + separator.size());
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        if (kind == 'n') {
            bytes += '\n';
        } else if (kind == 't') {
            bytes += '\t';
        } else if (kind == '\\') {
            bytes += '\\';
        } else if (kind == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 2;
        } else {
            give_up("bad escape in script: " + std::string(text));
        }
        ++i;
    }
    return bytes;
}

using fake_log::escape;

std::vector<Rule> read_script(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        give_up("cannot read the script " + path);
    }
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto fields = split(line, " | ");
        Rule rule{std::move(fields.front()), {}};
        rule.actions.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::string read_all(std::FILE* stream) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, stream);
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, count);
    }
}

using test_files::read_file;

void make_fifo(const fs::path& path) {
#ifdef _WIN32
    give_up("no named pipes in a Windows folder: " + path.string());
#else
    if (mkfifo(path.c_str(), 0600) != 0) {
        give_up("cannot make the named pipe " + path.string());
    }
#endif
}

// Every entry below the home in path order: "  dir/" or "  file = <bytes>".
std::string snapshot(const fs::path& home) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        const std::string relative = entry.path().lexically_relative(home).generic_string();
        if (entry.is_directory()) {
            lines.push_back("  " + relative + "/\n");
        } else {
            lines.push_back("  " + relative + " = " + escape(read_file(entry.path())) + "\n");
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line;
    }
    return text;
}

// Adds a record to the end of a file that other runs add to at the same moment,
// whole and without overwriting theirs. On Linux one write with O_APPEND does
// that. On Windows the C runtime's append mode seeks to the end and then writes,
// and wine does the same for a handle opened to append, so two runs could land
// on the same place and one record be lost: the runs take turns through a lock
// on a byte far past any end (a lock there keeps no reader out).
void append_record(const fs::path& file, const std::string& record) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7fffffff;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    if (locked) {
        UnlockFileEx(handle, 0, 1, 0, &turn);
    }
    CloseHandle(handle);
#else
    const int descriptor = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = write(descriptor, record.data(), record.size());
    close(descriptor);
#endif
}

void append_to_log(const std::string& record) {
    if (const auto log = variable("FAKE_ZORL_LOG")) {
        append_record(*log, record);
    }
}

void put(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::FILE* stream_named(const std::string& name) {
    if (name == "stdout") {
        return stdout;
    }
    if (name == "stderr") {
        return stderr;
    }
    give_up("no stream named '" + name + "'");
}

// `pattern` again and again, cut at `count` bytes.
void repeat(std::FILE* stream, std::size_t count, std::string_view pattern) {
    if (pattern.empty()) {
        give_up("repeat needs bytes to repeat");
    }
    std::string chunk;
    while (chunk.size() < 64 * 1024) {
        chunk += pattern;
    }
    // The chunk holds whole patterns: one chunk after another goes on with it.
    while (count > 0) {
        const std::size_t now = std::min(count, chunk.size());
        if (std::fwrite(chunk.data(), 1, now, stream) != now) {
            return;  // the reader has gone
        }
        count -= now;
    }
    std::fflush(stream);
}

// Lines of 63 'x' and a line feed, cut at `count` bytes.
void flood(std::FILE* stream, std::size_t count) { repeat(stream, count, std::string(63, 'x') + '\n'); }

// A tool stuck in a loop that prints.
void spew(std::FILE* stream) {
    std::string chunk;
    for (int line = 0; line < 8192; ++line) {
        chunk += "aaaa\n";
    }
    while (std::fwrite(chunk.data(), 1, chunk.size(), stream) == chunk.size()) {
    }
}

void log_pid(long long pid) {
    if (const auto pids = variable("FAKE_ZORL_PIDS")) {
#ifdef _WIN32
        // Windows gives a process id again soon after its process ended: the
        // start beside it, in a file of its own, tells the process apart.
        append_record(*pids + ".started",
                      std::to_string(pid) + " " + std::to_string(fake_processes::process_start(pid)) + "\n");
#endif
        append_record(*pids, std::to_string(pid) + "\n");
    }
}

long long own_pid() {
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    // As the system shows it outside a PID namespace of our own: /proc is
    // the one mounted outside.
    char link[32] = {};
    if (readlink("/proc/self", link, sizeof link - 1) > 0) {
        return std::atoll(link);
    }
    return static_cast<long long>(getpid());
#endif
}

// The argument that turns a run into the process `daemon` starts.
constexpr std::string_view daemon_argument = "--fake-zorl-daemon";

void start_daemon(const char* program, const std::string& ms) {
#ifdef _WIN32
    // Standard handles are inherited: the new process holds our output pipes.
    const intptr_t process = _spawnl(_P_NOWAIT, program, program, daemon_argument.data(), ms.c_str(), nullptr);
    if (process == -1) {
        give_up("cannot start the daemon");
    }
    log_pid(static_cast<long long>(GetProcessId(reinterpret_cast<HANDLE>(process))));
#else
    (void)program;
    const pid_t child = fork();
    if (child < 0) {
        give_up("cannot start the daemon");
    }
    if (child == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
        _exit(0);
    }
    log_pid(child);
#endif
}

// The argument that turns a run into the process `hold` starts: on Windows it
// is given the inherited handle's value and MS, on POSIX it is a fork.
constexpr std::string_view hold_argument = "--fake-zorl-hold";

void make_read_only(const fs::path& directory) {
    fs::create_directories(directory);
    std::ofstream(directory / "file", std::ios::binary) << "read-only";
#ifdef _WIN32
    for (const fs::path& path : {directory / "file", directory}) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
            give_up("cannot make " + path.string() + " read-only");
        }
    }
#else
    fs::permissions(directory / "file", fs::perms::owner_read);
    fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
#endif
}

void hold_open(const char* program, const fs::path& file, const std::string& ms) {
#ifdef _WIN32
    // Only this handle is inherited: the holder must not keep the run's pipes.
    for (const DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetHandleInformation(GetStdHandle(standard), HANDLE_FLAG_INHERIT, 0);
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        give_up("cannot open " + file.string());
    }
    std::string line = std::string("\"") + program + "\" " + std::string(hold_argument) + " " +
                       std::to_string(reinterpret_cast<std::uintptr_t>(held)) + " " + ms;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // no standard handles
    PROCESS_INFORMATION info{};
    if (CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) == 0) {
        give_up("cannot start the holder");
    }
    log_pid(static_cast<long long>(info.dwProcessId));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(held);
#else
    (void)program;
    const int held = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (held < 0) {
        give_up("cannot open " + file.string());
    }
    const pid_t child = fork();
    if (child < 0) {
        give_up("cannot start the holder");
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
        _exit(0);
    }
    log_pid(child);
    close(held);
#endif
}

// The arguments that make a run the intermediate process of `double-detach`
// on Windows.
constexpr std::string_view detach_argument = "--fake-zorl-detach";

#ifdef _WIN32
// Starts this program again with `argument` and `ms`, asking to leave our job;
// a job that refuses is asked again without. Returns the new process.
HANDLE start_detached(const char* program, std::string_view argument, const std::string& ms, bool null_output) {
    std::string line = std::string("\"") + program + "\" " + std::string(argument) + " " + ms;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (null_output) {
        // No standard handles inherited: the process lets go of our pipes.
        startup.dwFlags = STARTF_USESTDHANDLES;
    }
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP;
    if (CreateProcessA(program, line.data(), nullptr, nullptr, !null_output, flags | CREATE_BREAKAWAY_FROM_JOB,
                       nullptr, nullptr, &startup, &info) == 0 &&
        CreateProcessA(program, line.data(), nullptr, nullptr, !null_output, flags, nullptr, nullptr, &startup,
                       &info) == 0) {
        give_up("cannot start a detached process");
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}
#endif

// `detach` and `double-detach`: a process out of our group and session that
// sleeps `ms` milliseconds; its id is logged before this returns.
void start_detached_process(const char* program, const std::string& ms, bool twice) {
#ifdef _WIN32
    const HANDLE process =
        start_detached(program, twice ? detach_argument : daemon_argument, ms, twice);
    if (twice) {
        WaitForSingleObject(process, INFINITE);  // it has logged its daemon
    } else {
        log_pid(static_cast<long long>(GetProcessId(process)));
    }
    CloseHandle(process);
#else
    (void)program;
    int logged[2];
    if (pipe(logged) != 0) {
        give_up("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        give_up("cannot start a detached process");
    }
    if (child == 0) {
        close(logged[0]);
        setsid();
        if (twice && fork() != 0) {
            _exit(0);  // the intermediate ends at once; its child is an orphan
        }
        if (twice) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        log_pid(getpid());
        close(logged[1]);  // tells the run that the id is logged
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
        _exit(0);
    }
    close(logged[1]);
    char byte = 0;
    while (read(logged[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(logged[0]);
    int status = 0;
    if (twice) {
        waitpid(child, &status, 0);
    }
#endif
}

#ifndef _WIN32
// The arguments that make a run the process `unshare` starts: it notes its id,
// writes a byte to descriptor FD and closes it, then sleeps MS milliseconds.
constexpr std::string_view linger_argument = "--fake-zorl-linger";
// The arguments that make a run one link of `leave exec-chain`: it execs this
// program again until the monotonic clock passes UNTIL_MS, then sleeps MS.
constexpr std::string_view chain_argument = "--fake-zorl-chain";
// The arguments that make a run the process of `swap-home` or `plant-claude`:
// KIND HOME TARGET MS.
constexpr std::string_view hostile_argument = "--fake-zorl-hostile";


long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Tells the run that the ids are noted.
void ready(int descriptor) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
    close(descriptor);
}

[[noreturn]] void exec_self(const char* program, std::vector<std::string> arguments, char** environment) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execve(program, argv.data(), environment);
    _exit(126);
}

// The detached process of `leave` and `unshare`, out of the run's session
// with its output on the null device and its parent gone.
[[noreturn]] void hide(const char* program, const std::string& kind, const std::string& ms, int descriptor) {
    log_pid(getpid());
    if (kind == "hidden") {
#ifdef __linux__
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
        ready(descriptor);
    } else if (kind == "home") {
        ready(descriptor);
        std::vector<std::string> entries{"HOME=/"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("HOME=")) {
                entries.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        exec_self(program, {std::string(daemon_argument), ms}, envp.data());
    } else if (kind == "bare") {
        ready(descriptor);
        char* none[] = {nullptr};
        exec_self(program, {std::string(daemon_argument), ms}, none);
    } else if (kind == "rewritten") {
        // The strings of the environment we were started with lie in the
        // block that /proc shows.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).starts_with("HOME=")) {
                for (char* c = *entry + 5; *c != '\0'; ++c) {
                    *c = 'x';
                }
            }
        }
        ready(descriptor);
    } else if (kind == "exec-chain") {
        ready(descriptor);
        exec_self(program, {std::string(chain_argument), std::to_string(monotonic_ms() + 1000), ms}, environ);
    } else if (kind.starts_with("hostile ")) {
        // Out of reach of the run's sweep, as `leave home` is: the program's
        // end ends it.
        ready(descriptor);
        const auto fields = split(kind.substr(8), " ");
        const std::string home = variable("HOME").value_or("");
        char home_is_root[] = "HOME=/";
        char* environment[] = {home_is_root, nullptr};
        exec_self(program, {std::string(hostile_argument), fields[0], home, fields[1], ms}, environment);
    } else if (kind == "leaderless") {
        // The process lives on in a thread of its own once its first thread
        // has ended: that one is a zombie meanwhile, and /proc shows it so.
        const int sleep_ms = std::atoi(ms.c_str());
        std::thread([sleep_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
            _exit(0);
        }).detach();
        ready(descriptor);
        pthread_exit(nullptr);
    } else if (kind.starts_with("unshare ")) {
        std::vector<std::string> arguments;
        for (auto& flag : split(kind.substr(8), " ")) {
            arguments.push_back(std::move(flag));
        }
        arguments.insert(arguments.end(), {program, std::string(linger_argument), ms, std::to_string(descriptor)});
        arguments.insert(arguments.begin(), "unshare");
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execvp("unshare", argv.data());
        _exit(126);
    } else {
        _exit(99);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
    _exit(0);
}

// The suite's own folder for the home, as any program of its user finds it.
fs::path private_folder_of(const fs::path& home) {
    for (const auto& entry : fs::directory_iterator(home.parent_path())) {
        if (entry.path().filename().string().starts_with(".native_zorl-") &&
            fs::exists(fs::symlink_status(entry.path() / home.filename()))) {
            return entry.path() / home.filename();
        }
    }
    give_up("no folder of the suite's own for " + home.string());
}

void plant_fifos(const fs::path& home, const std::string& stream) {
    for (const auto& entry : fs::directory_iterator(private_folder_of(home))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tool-output-") && name.ends_with("." + stream)) {
            fs::remove(entry.path());
            if (mkfifo(entry.path().c_str(), 0600) != 0) {
                give_up("cannot make a named pipe at " + entry.path().string());
            }
        }
    }
}

void plant_link(const fs::path& home, const std::string& name, const std::string& target) {
    const fs::path path = private_folder_of(home) / name;
    fs::remove_all(path);
    fs::create_symlink(target, path);
}

// Until the deadline, the home is now and then a link to `target`.
void swap_home(const fs::path& home, const std::string& target, long long until) {
    fs::path away = home;
    away += ".away";
    while (monotonic_ms() < until) {
        if (rename(home.c_str(), away.c_str()) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        [[maybe_unused]] const int linked = symlink(target.c_str(), home.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        unlink(home.c_str());
        rename(away.c_str(), home.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// Until the deadline, each folder made in the home's parent gets a `.claude`
// link to `target` as soon as it is seen.
void plant_claude_links(const fs::path& home, const std::string& target, long long until) {
#ifdef __linux__
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, home.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        give_up("cannot watch " + home.parent_path().string());
    }
    alignas(inotify_event) char buffer[64 * 1024];
    for (long long now = monotonic_ms(); now < until; now = monotonic_ms()) {
        pollfd ready_to_read{watch, POLLIN, 0};
        if (poll(&ready_to_read, 1, static_cast<int>(until - now)) <= 0) {
            continue;
        }
        const ssize_t count = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) {
                // Where the suite made `.claude` first, it is moved aside
                // before its files are written, if the moment allows.
                const fs::path made = home.parent_path() / event->name / ".claude";
                if (symlink(target.c_str(), made.c_str()) != 0 && errno == EEXIST) {
                    fs::path aside = made;
                    aside += "-moved";
                    if (rename(made.c_str(), aside.c_str()) == 0) {
                        [[maybe_unused]] const int linked = symlink(target.c_str(), made.c_str());
                    }
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
#else
    static_cast<void>(home);
    static_cast<void>(target);
    static_cast<void>(until);
    give_up("plant-claude needs inotify");
#endif
}

// `leave` and `unshare`: a double fork, as for double-detach, into hide().
void leave(const char* program, const std::string& kind, const std::string& ms) {
    int noted[2];
    if (pipe(noted) != 0) {
        give_up("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        give_up("cannot start a detached process");
    }
    if (child == 0) {
        close(noted[0]);
        setsid();
        if (fork() != 0) {
            _exit(0);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        hide(program, kind, ms, noted[1]);
    }
    close(noted[1]);
    char byte = 0;
    // A byte, or the end when it could not start.
    while (read(noted[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(noted[0]);
    int status = 0;
    waitpid(child, &status, 0);
}
#endif

int act(int argc, char** argv) {
#ifdef _WIN32
    // Bytes go through as given: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc == 3 && argv[1] == daemon_argument) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
#ifndef _WIN32
    if (argc == 4 && argv[1] == linger_argument) {
        log_pid(own_pid());
        ready(std::atoi(argv[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (argc == 6 && argv[1] == hostile_argument) {
        const long long until = monotonic_ms() + std::atoll(argv[5]);
        if (std::string_view(argv[2]) == "swap-home") {
            swap_home(argv[3], argv[4], until);
        } else {
            plant_claude_links(argv[3], argv[4], until);
        }
        return 0;
    }
    if (argc == 4 && argv[1] == chain_argument) {
        if (monotonic_ms() < std::atoll(argv[2])) {
            exec_self(argv[0], {argv[1], argv[2], argv[3]}, environ);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
        return 0;
    }
#endif
#ifdef _WIN32
    if (argc == 4 && argv[1] == hold_argument) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10))));
        return 0;
    }
    if (argc == 3 && argv[1] == detach_argument) {
        const HANDLE daemon = start_detached(argv[0], daemon_argument, argv[2], true);
        log_pid(static_cast<long long>(GetProcessId(daemon)));
        CloseHandle(daemon);
        return 0;
    }
#endif
    log_pid(own_pid());
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        arguments += (i > 1 ? " " : "");
        arguments += argv[i];
    }
    const std::string home = variable("HOME").value_or("");

    const auto script = variable("FAKE_ZORL_SCRIPT");
    const std::vector<Rule> rules = script ? read_script(*script) : std::vector<Rule>{};
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const Rule& r) { return r.arguments == arguments || r.arguments == "*"; });
    const std::vector<std::string> actions = rule == rules.end() ? std::vector<std::string>{} : rule->actions;

    // Read the input before acting, so that the log shows every byte the suite gave.
    std::string input = "(ignored)";
    if (std::find(actions.begin(), actions.end(), "ignore-stdin") != actions.end()) {
        std::fclose(stdin);
    } else {
        input = "stdin=" + escape(read_all(stdin));
    }
    const auto session = variable("ZORL_SESSION_ID");
    append_to_log(home + "\t" + arguments + " | session=" + (session ? escape(*session) : "(unset)") + " | " + input +
                  "\n");

    int status = 0;
    for (const auto& action : actions) {
        const auto blank = action.find(' ');
        const std::string verb = action.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : action.substr(blank + 1);
        if (verb == "exit") {
            status = std::atoi(value.c_str());
        } else if (verb == "stdout") {
            put(stdout, unescape(value));
        } else if (verb == "stderr") {
            put(stderr, unescape(value));
        } else if (verb == "file") {
            const fs::path path = fs::path(home) / value;
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary);
        } else if (verb == "dir") {
            fs::create_directories(fs::path(home) / value);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value.c_str())));
        } else if (verb == "kill") {
            std::raise(SIGTERM);
        } else if (verb == "flood") {
            const auto fields = split(value, " ");
            if (fields.size() != 2) {
                give_up("flood needs a stream and a byte count: '" + action + "'");
            }
            flood(stream_named(fields[0]), static_cast<std::size_t>(std::stoull(fields[1])));
        } else if (verb == "repeat") {
            const auto fields = split(value, " ");
            if (fields.size() < 3) {
                give_up("repeat needs a stream, a byte count and bytes: '" + action + "'");
            }
            const std::size_t skip = fields[0].size() + fields[1].size() + 2;
            repeat(stream_named(fields[0]), static_cast<std::size_t>(std::stoull(fields[1])),
                   unescape(std::string_view(value).substr(skip)));
        } else if (verb == "spew") {
            spew(stream_named(value));
        } else if (verb == "daemon") {
            start_daemon(argv[0], value);
        } else if (verb == "detach" || verb == "double-detach") {
            start_detached_process(argv[0], value, verb == "double-detach");
        } else if (verb == "leave" || verb == "unshare") {
#ifdef _WIN32
            give_up("no '" + verb + "' on Windows");
#else
            // "KIND MS", or "MS FLAG...".
            const auto fields = split(value, " ");
            if (fields.size() < 2) {
                give_up(verb + " needs more: '" + action + "'");
            }
            if (verb == "leave") {
                leave(argv[0], fields[0], fields[1]);
            } else {
                leave(argv[0], "unshare " + value.substr(fields[0].size() + 1), fields[0]);
            }
#endif
        } else if (verb == "snapshot") {
            append_to_log(snapshot(home));
        } else if (verb == "link") {
            const auto fields = split(value, " ");
            if (fields.size() != 2) {
                give_up("link needs a path and a target: '" + action + "'");
            }
            const fs::path path = fs::path(home) / fields[0];
            fs::create_directories(path.parent_path());
            fs::remove_all(path);
            if (fs::is_directory(fields[1])) {
                fs::create_directory_symlink(fields[1], path);
            } else {
                fs::create_symlink(fields[1], path);
            }
        } else if (verb == "take") {
            const auto fields = split(value, " ");
            if (fields.size() != 2) {
                give_up("take needs a path and what to move there: '" + action + "'");
            }
            const fs::path path = fs::path(home) / fields[0];
            fs::create_directories(path.parent_path());
            fs::rename(fields[1], path);
        } else if (verb == "readonly") {
            make_read_only(fs::path(home) / value);
        } else if (verb == "hold") {
            const auto fields = split(value, " ");
            if (fields.size() != 2) {
                give_up("hold needs a path and milliseconds: '" + action + "'");
            }
            hold_open(argv[0], fs::path(home) / fields[0], fields[1]);
        } else if (verb == "fifo") {
            make_fifo(fs::path(home) / value);
#ifndef _WIN32
        } else if (verb == "private-fifo") {
            plant_fifos(home, value);
        } else if (verb == "private-link" || verb == "swap-home" || verb == "plant-claude") {
            const auto fields = split(value, " ");
            if (fields.size() != 2) {
                give_up(verb + " needs a path and a target, or a target and milliseconds: '" + action + "'");
            }
            if (verb == "private-link") {
                plant_link(home, fields[0], fields[1]);
            } else {
                leave(argv[0], "hostile " + verb + " " + fields[0], fields[1]);
            }
#endif
        } else if (verb != "ignore-stdin") {
            give_up("unknown action '" + action + "' for '" + arguments + "'");
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return act(argc, argv);
    } catch (const std::exception& error) {
        give_up(error.what());
    }
}
