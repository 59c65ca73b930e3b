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

}  // namespace platform
