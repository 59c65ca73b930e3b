// Interrupts on Windows: a console control handler. The system calls it on a
// thread of its own, outside any signal context, so the clean-up may take locks.
#include <atomic>
#include <cstdlib>

#include "console.hpp"
#include "interrupt.hpp"
#include "io_error.hpp"
#include "windows.hpp"

namespace platform {

namespace {

// What a console program ends with when Ctrl-C ends it (STATUS_CONTROL_C_EXIT).
constexpr UINT interrupted_exit_code = 0xC000013A;
constexpr DWORD clean_up_limit_ms = 1500;

enum class Stage { Running, Interrupted, Exiting };
std::atomic<Stage> stage{Stage::Running};

void (*clean_up_action)() noexcept = nullptr;

[[noreturn]] void park() noexcept {
    for (;;) {
        Sleep(INFINITE);
    }
}

[[noreturn]] void end_interrupted() noexcept {
    restore_console();
    // Every thread ends where it stands: no DLL detach handlers that could wait
    // for a lock a test thread holds.
    TerminateProcess(GetCurrentProcess(), interrupted_exit_code);
    ExitProcess(interrupted_exit_code);
}

void write_warning(const char* text) noexcept {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteFile(error, text, length, &written, nullptr);
    }
}

void at_normal_exit() noexcept {
    Stage expected = Stage::Running;
    if (!stage.compare_exchange_strong(expected, Stage::Exiting) && expected == Stage::Interrupted) {
        park();
    }
}

DWORD WINAPI run_clean_up(LPVOID) {
    clean_up_action();
    end_interrupted();
}

// Runs the clean-up on a thread of its own and ends the process when it is
// done, or when its time is up.
DWORD WINAPI finish_interrupt(LPVOID) {
    const Handle clean_up(CreateThread(nullptr, 0, run_clean_up, nullptr, 0, nullptr));
    if (!clean_up.is_open()) {
        run_clean_up(nullptr);  // no thread to be had: clean up here, without a bound
    }
    if (WaitForSingleObject(clean_up.get(), clean_up_limit_ms) == WAIT_TIMEOUT) {
        write_warning("warning: the clean-up after the interrupt did not finish within 1.5 seconds; "
                      "test homes or tool processes may be left behind\n");
    }
    end_interrupted();
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;  // log-off and shut-down: the default handling
    }
    Stage expected = Stage::Running;
    if (stage.compare_exchange_strong(expected, Stage::Interrupted)) {
        const Handle finisher(CreateThread(nullptr, 0, finish_interrupt, nullptr, 0, nullptr));
        if (!finisher.is_open()) {
            finish_interrupt(nullptr);
        }
    } else if (expected == Stage::Exiting) {
        end_interrupted();  // ending anyway: its own clean-up has run
    }
    // A further event during the clean-up is taken and dropped: it must not
    // cut the clean-up short; its bound ends the process instead.
    // The handler returns at once for Ctrl-C and Ctrl-Break: the system may
    // call the handlers one event at a time. Returning from a close event ends
    // the process at once, so that one waits here for the clean-up to end it.
    if (event == CTRL_CLOSE_EVENT) {
        park();
    }
    return TRUE;
}

}  // namespace

void on_interrupt(void (*clean_up)() noexcept) {
    clean_up_action = clean_up;
    if (SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    std::atexit(at_normal_exit);
}

void hold_if_interrupted() noexcept {
    if (stage.load() == Stage::Interrupted) {
        park();
    }
}

}  // namespace platform
