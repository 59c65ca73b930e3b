// A child process for the process tests. The first argument picks what it does:
//   echo                    copy standard input to standard output
//   write OUT ERR [CODE]    write OUT to stdout and ERR to stderr, exit with CODE (0)
//   flood MIB               write MIB MiB to stdout and to stderr, interleaved
//   spew out|err            write the flood pattern to stdout or stderr until killed
//   exit CODE               exit with CODE
//   signal term|kill        end by that signal
//   sleep [MS]              sleep MS milliseconds, or for ever
//   hang OUT ERR            write OUT to stdout and ERR to stderr, then sleep for ever
//   ignore-stdin            never read standard input, sleep for ever
//   stderr BYTES            write BYTES bytes to stderr (byte i is i % 241)
//   close-stdin             close standard input unread, write "closed", exit 3
//   env NAME...             write "NAME=value" or "NAME=<unset>" per name
//   signals                 write the blocked signals and the SIGPIPE and SIGINT dispositions
//   grandchild FILE         start "sleep" as a child holding our output, write its pid to FILE, exit 0
//   daemon CODE             start "sleep" as a child holding our output, write its pid and a line
//                           feed to stdout, exit with CODE
//   daemon-hang [FILE]      the same, then sleep for ever instead of exiting; the pid also
//                           goes to FILE, once it is on stdout
//   args ARG...             write each argument followed by a line feed
// Flood bytes follow a pattern the tests recompute: stdout byte i is i % 251,
// stderr byte i is i % 241.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#else
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace {

void put(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

int echo() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (count == 0) {
            break;
        }
        std::fwrite(buffer.data(), 1, count, stdout);
    }
    std::fflush(stdout);
    return 0;
}

int flood(std::size_t mib) {
    constexpr std::size_t chunk = 64 * 1024;
    std::string out(chunk, '\0');
    std::string err(chunk, '\0');
    const std::size_t total = mib * 1024 * 1024;
    for (std::size_t done = 0; done < total; done += chunk) {
        for (std::size_t i = 0; i < chunk; ++i) {
            out[i] = static_cast<char>((done + i) % 251);
            err[i] = static_cast<char>((done + i) % 241);
        }
        put(stdout, out);
        put(stderr, err);
    }
    return 0;
}

// A child stuck in a loop that prints; ends when the reader has gone.
int spew(std::string_view which) {
    const bool out = which == "out";
    std::FILE* const stream = out ? stdout : stderr;
    const std::size_t modulus = out ? 251 : 241;
    // A whole number of periods, so that every chunk goes on the pattern.
    std::string chunk(modulus * 256, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i % modulus);
    }
    while (std::fwrite(chunk.data(), 1, chunk.size(), stream) == chunk.size()) {
    }
    return 1;
}

int end_by_signal(std::string_view which) {
#ifdef SIGKILL
    if (which == "kill") {
        std::raise(SIGKILL);
    }
#endif
    if (which == "term") {
        std::raise(SIGTERM);
    }
    return 99;
}

int sleep_for(const char* ms) {
    if (ms != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
        return 0;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

int close_stdin() {
    std::fclose(stdin);
    put(stdout, "closed");
    return 3;
}

int print_environment(int count, char** names) {
    for (int i = 0; i < count; ++i) {
        const char* value = std::getenv(names[i]);
        std::string line = names[i];
        line += '=';
        line += value != nullptr ? value : "<unset>";
        line += '\n';
        put(stdout, line);
    }
    return 0;
}

#ifndef _WIN32
std::string disposition(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) {
        return "default";
    }
    if (action.sa_handler == SIG_IGN) {
        return "ignored";
    }
    return "handled";
}

int print_signals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string text = "blocked:";
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&blocked, signal) == 1) {
            text += ' ';
            text += std::to_string(signal);
        }
    }
    text += "\nSIGPIPE: " + disposition(SIGPIPE) + "\nSIGINT: " + disposition(SIGINT) + '\n';
    put(stdout, text);
    return 0;
}

// Starts "sleep" as a child that inherits our standard streams; its pid, or 0.
long start_sleeper(const char* self) {
    char sleep_mode[] = "sleep";
    char* argv[] = {const_cast<char*>(self), sleep_mode, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    return pid;
}
#else
// The same on Windows: the sleeping child inherits our standard handles.
long start_sleeper(const char* self) {
    std::string command_line = std::string("\"") + self + "\" sleep";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) == 0) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}
#endif

int start_grandchild(const char* self, const char* pid_file) {
    const long pid = start_sleeper(self);
    if (pid == 0) {
        return 98;
    }
    std::ofstream(pid_file) << pid << '\n';
    return 0;
}

// Like a tool that leaves a daemon behind: the daemon still holds our output.
// Without an exit code, hangs after telling the daemon's pid.
int daemonise(const char* self, const char* code, const char* pid_file) {
    const long pid = start_sleeper(self);
    if (pid == 0) {
        return 98;
    }
    put(stdout, std::to_string(pid) + '\n');
    if (pid_file != nullptr) {
        std::ofstream(pid_file) << pid << '\n';
    }
    return code != nullptr ? std::atoi(code) : sleep_for(nullptr);
}

int write_stderr(std::size_t bytes) {
    constexpr std::size_t chunk = 64 * 1024;
    std::string buffer(chunk, '\0');
    for (std::size_t done = 0; done < bytes; done += chunk) {
        const std::size_t size = std::min(chunk, bytes - done);
        for (std::size_t i = 0; i < size; ++i) {
            buffer[i] = static_cast<char>((done + i) % 241);
        }
        put(stderr, std::string_view(buffer).substr(0, size));
    }
    return 0;
}

int print_arguments(int count, char** arguments) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += arguments[i];
        text += '\n';
    }
    put(stdout, text);
    return 0;
}

#ifdef _WIN32
// The arguments as UTF-8: the narrow argv holds them in the ANSI code page.
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(argument.size() - 1);
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return arguments;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes pass through unchanged, as on other systems: no line-ending translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments = utf8_arguments();
    std::vector<char*> pointers;
    for (auto& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
#endif
    if (argc < 2) {
        put(stderr, "fake_child: mode missing\n");
        return 97;
    }
    const std::string_view mode = argv[1];
    const char* first = argc > 2 ? argv[2] : nullptr;
    if (mode == "echo") {
        return echo();
    }
    if (mode == "write" && argc >= 4) {
        put(stdout, argv[2]);
        put(stderr, argv[3]);
        return argc > 4 ? std::atoi(argv[4]) : 0;
    }
    if (mode == "flood" && first != nullptr) {
        return flood(static_cast<std::size_t>(std::atol(first)));
    }
    if (mode == "spew" && first != nullptr) {
        return spew(first);
    }
    if (mode == "exit" && first != nullptr) {
        return std::atoi(first);
    }
    if (mode == "signal" && first != nullptr) {
        return end_by_signal(first);
    }
    if (mode == "sleep") {
        return sleep_for(first);
    }
    if (mode == "hang" && argc >= 4) {
        put(stdout, argv[2]);
        put(stderr, argv[3]);
        return sleep_for(nullptr);
    }
    if (mode == "ignore-stdin") {
        return sleep_for(nullptr);
    }
    if (mode == "stderr" && first != nullptr) {
        return write_stderr(static_cast<std::size_t>(std::atoll(first)));
    }
    if (mode == "close-stdin") {
        return close_stdin();
    }
    if (mode == "env") {
        return print_environment(argc - 2, argv + 2);
    }
    if (mode == "args") {
        return print_arguments(argc - 2, argv + 2);
    }
#ifndef _WIN32
    if (mode == "signals") {
        return print_signals();
    }
#endif
    if (mode == "grandchild" && first != nullptr) {
        return start_grandchild(argv[0], first);
    }
    if (mode == "daemon" && first != nullptr) {
        return daemonise(argv[0], first, nullptr);
    }
    if (mode == "daemon-hang") {
        return daemonise(argv[0], nullptr, first);
    }
    put(stderr, "fake_child: unknown mode\n");
    return 97;
}
