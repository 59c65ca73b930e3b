#pragma once
/// The text attributes of the console behind standard output (Windows
/// consoles; other systems have none).

#include <memory>

namespace platform {

/// Foreground colours in the usual terminal numbering: 0-7, 8-15 bright.
class ConsoleColours {
public:
    virtual ~ConsoleColours() = default;
    /// Flushes nothing itself: callers write whole pieces unbuffered.
    virtual void set_foreground(int colour) = 0;
    /// Back to the foreground and background the console had at the start.
    virtual void reset() = 0;
};

/// The console behind standard output, or null when standard output is not a
/// console (a file, a pipe, or a system without consoles).
std::unique_ptr<ConsoleColours> stdout_console();

/// Makes the console show the process's bytes as the UTF-8 they are: on
/// Windows its output code page becomes UTF-8, once, when `handle` (a HANDLE)
/// is a console. Other systems have no code pages.
void use_utf8_console(void* handle);

/// Leaves the console as the process found it: the output code page, and the
/// text attributes of standard output when a colour is still set (a write
/// failed before its reset). The console is shared with the shell that started
/// us and outlives us. Called on every way the process ends: a return from
/// main, exit_now, abort_now and the end of an interrupt. Never throws; any
/// thread, any number of times.
void restore_console() noexcept;

}  // namespace platform
