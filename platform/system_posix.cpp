#include "system.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "interrupt.hpp"
#include "utf8.hpp"

namespace platform {

namespace {

// Frames shown by the shortened stack trace, counted from the caller of stack_trace.
constexpr int short_trace_frames = 12;
constexpr int max_trace_frames = 256;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0) {
            throw IoError::os(errno);
        } else {
            throw IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer");
        }
    }
}

std::string current_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

// One frame as backtrace_symbols() gives it, "module(symbol+0x1f) [0x4011d6]",
// with the symbol demangled where it is a C++ name.
std::string frame_text(const char* raw) {
    const std::string_view text(raw);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string_view::npos ? 0 : open);
    const auto close = text.find(')', plus == std::string_view::npos ? 0 : plus);
    if (open == std::string_view::npos || plus == std::string_view::npos || close == std::string_view::npos ||
        plus == open + 1) {
        return std::string(text);
    }
    const std::string mangled(text.substr(open + 1, plus - open - 1));
    int status = -1;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    std::string frame(status == 0 && demangled ? demangled.get() : mangled);
    frame += text.substr(plus, close - plus);
    frame += " in ";
    frame += text.substr(0, open);
    return frame;
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string temporary_directory() {
    const char* setting = std::getenv("TMPDIR");
    std::string directory = setting != nullptr && *setting != '\0' ? setting : "/tmp";
    if (directory.front() != '/') {
        std::string absolute = current_directory();
        if (!absolute.empty()) {
            if (absolute.back() != '/') {
                absolute += '/';
            }
            directory = absolute + directory;
        }
    }
    return directory;
}

void write_stdout(std::string_view bytes) {
    // After an interrupt the report stops: what follows would only show tests
    // failing because their tools were killed.
    hold_if_interrupted();
    write_all(STDOUT_FILENO, bytes);
}

void write_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

std::string host_name() {
    // A name cut at the buffer's size need not end in NUL: one byte stays free.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

[[gnu::noinline]] std::string stack_trace(bool full) {
    void* addresses[max_trace_frames];
    const int count = backtrace(addresses, max_trace_frames);
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses, count), &std::free);

    // The trace starts at our caller: skip this function's frame, and any frame
    // a sanitizer's interception of backtrace() puts before it.
    int first = 1;
    void* const caller = __builtin_extract_return_addr(__builtin_return_address(0));
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == caller) {
            first = i;
            break;
        }
    }
    std::string trace = "stack backtrace:\n";
    const int shown = full ? count : std::min(count, first + short_trace_frames);
    for (int i = first; i < shown; ++i) {
        trace += "  ";
        trace += std::to_string(i - first);
        trace += ": ";
        if (symbols) {
            trace += frame_text(symbols.get()[i]);
        } else {
            trace += "<unknown>";
        }
        trace += '\n';
    }
    if (!full) {
        trace += "note: Some details are omitted, run with `BACKTRACE=full` for a verbose backtrace.\n";
    }
    return trace;
}

void exit_now(int status) noexcept {
    hold_if_interrupted();  // the interrupt ends the process, by its own signal
    _exit(status);
}

void abort_now() noexcept {
    hold_if_interrupted();
    std::abort();
}

bool create_private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    throw IoError::os(errno);
}

}  // namespace platform
