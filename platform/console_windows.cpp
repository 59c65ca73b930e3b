#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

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

// What restore_console puts back: the code page the console had before ours
// (0: unchanged), and the attributes while a colour is set (colour_set).
std::atomic<UINT> original_code_page{0};
std::atomic<HANDLE> coloured_output{nullptr};
std::atomic<WORD> original_attributes{0};
std::atomic<bool> colour_set{false};

std::terminate_handler previous_terminate = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

[[noreturn]] void restore_then_terminate() {
    restore_console();
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

LONG WINAPI restore_then_crash(EXCEPTION_POINTERS* exception) {
    restore_console();
    return previous_filter != nullptr ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// A return from main ends through exit(); exit_now and abort_now call
// restore_console themselves, since they end the process without exit(). An
// uncaught exception ends through std::terminate and a crash (an access
// violation, say) through the unhandled-exception filter: both put the
// console back before the process goes on to end as it would have. What
// Windows ends without running any code of ours (a stack overflow whose
// filter has no stack left, __fastfail, TerminateProcess from outside) leaves
// the console as it was.
void restore_at_exit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(restore_console);
        previous_terminate = std::set_terminate(restore_then_terminate);
        previous_filter = SetUnhandledExceptionFilter(restore_then_crash);
    });
}

class WindowsConsole final : public ConsoleColours {
public:
    WindowsConsole(HANDLE output, WORD original) : output_(output), original_(original) {
        original_attributes = original;
        coloured_output = output;
        restore_at_exit();
    }

    void set_foreground(int colour) override {
        if (colour < 0 || colour > 15) {
            return;
        }
        WORD attributes = static_cast<WORD>(original_ & ~foreground_bits);
        attributes = static_cast<WORD>(attributes | console_colours[colour % 8]);
        if (colour >= 8) {
            attributes = static_cast<WORD>(attributes | FOREGROUND_INTENSITY);
        }
        colour_set = true;
        SetConsoleTextAttribute(output_, attributes);
    }

    void reset() override {
        if (SetConsoleTextAttribute(output_, original_) != 0) {
            colour_set = false;
        }
    }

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

void use_utf8_console(void* handle) {
    static std::once_flag once;
    DWORD mode = 0;
    if (GetConsoleMode(static_cast<HANDLE>(handle), &mode) == 0) {
        return;
    }
    std::call_once(once, [] {
        const UINT before = GetConsoleOutputCP();
        if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
            original_code_page = before;
            restore_at_exit();
        }
    });
}

void restore_console() noexcept {
    if (const UINT code_page = original_code_page.exchange(0); code_page != 0) {
        SetConsoleOutputCP(code_page);
    }
    if (colour_set.exchange(false)) {
        SetConsoleTextAttribute(coloured_output.load(), original_attributes.load());
    }
}

}  // namespace platform
