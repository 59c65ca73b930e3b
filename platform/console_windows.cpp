#include "console.hpp"
#include "windows.hpp"

namespace platform {

namespace {

// The console's colour bits for the terminal colours 0-7: black, red, green,
// yellow, blue, magenta, cyan, white. The console orders its bits blue, green,
// red; the terminal numbering orders them red, green, blue.
constexpr WORD console_colours[8] = {
    0,
    FOREGROUND_RED,
    FOREGROUND_GREEN,
    FOREGROUND_RED | FOREGROUND_GREEN,
    FOREGROUND_BLUE,
    FOREGROUND_RED | FOREGROUND_BLUE,
    FOREGROUND_GREEN | FOREGROUND_BLUE,
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE,
};
constexpr WORD foreground_bits = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

class WindowsConsole final : public ConsoleColours {
public:
    WindowsConsole(HANDLE output, WORD original) : output_(output), original_(original) {}

    void set_foreground(int colour) override {
        if (colour < 0 || colour > 15) {
            return;
        }
        WORD attributes = static_cast<WORD>(original_ & ~foreground_bits);
        attributes = static_cast<WORD>(attributes | console_colours[colour % 8]);
        if (colour >= 8) {
            attributes = static_cast<WORD>(attributes | FOREGROUND_INTENSITY);
        }
        SetConsoleTextAttribute(output_, attributes);
    }

    void reset() override { SetConsoleTextAttribute(output_, original_); }

private:
    HANDLE output_;  // the process's standard output, not ours to close
    WORD original_;
};

}  // namespace

std::unique_ptr<ConsoleColours> stdout_console() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (output == nullptr || output == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(output, &info) == 0) {
        return nullptr;
    }
    return std::make_unique<WindowsConsole>(output, info.wAttributes);
}

}  // namespace platform
