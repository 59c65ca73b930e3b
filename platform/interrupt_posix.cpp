// Interrupts on POSIX systems. SIGINT, SIGTERM and SIGHUP stay blocked in every
// thread and are taken by one thread of our own with sigwait(): the clean-up
// takes locks and removes directories, none of which a signal handler may do.
#include "interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "io_error.hpp"
#include "native_zorl/system_features.hpp"

namespace platform {

namespace {

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto clean_up_limit = std::chrono::milliseconds(1500);

enum class Stage { Running, Interrupted, Exiting };
std::atomic<Stage> stage{Stage::Running};

void (*clean_up_action)() noexcept = nullptr;
sigset_t taken;  // written before the signal thread starts, then only read

[[noreturn]] void park() noexcept {
    for (;;) {
        pause();
    }
}

// Ends the process by `signal` as though nobody had caught it: a shell then
// sees "killed by SIGINT" and stops the script that ran us, as it should.
[[noreturn]] void end_by(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // The default action of these signals ends the process; not reached.
    _exit(128 + signal);
}

void write_warning(const char* text) noexcept {
    const char* end = text;
    while (*end != '\0') {
        ++end;
    }
    while (text < end) {
        const ssize_t count = ::write(STDERR_FILENO, text, static_cast<std::size_t>(end - text));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        text += count;
    }
}

// A normal end (return from main) that has begun needs no clean-up, and an
// interrupt that has begun must not have the process torn down under it.
void at_normal_exit() noexcept {
    Stage expected = Stage::Running;
    if (!stage.compare_exchange_strong(expected, Stage::Exiting) && expected == Stage::Interrupted) {
        park();
    }
}

#if NATIVE_ZORL_HAVE_SIGTIMEDWAIT
timespec time_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return {0, 0};
    }
    return {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}
#endif

[[noreturn]] void clean_up_overran(int first) noexcept {
    write_warning("warning: the clean-up after the interrupt did not finish within 1.5 seconds; "
                  "test homes or tool processes may be left behind\n");
    end_by(first);
}

// While the clean-up runs, every further interrupt is taken and dropped: a
// second Ctrl-C, or a SIGTERM following a SIGINT as a CI runner sends them,
// must not cut the clean-up short and leave homes and tools behind. The
// deadline ends the process instead, as the first signal asked.
[[noreturn]] void absorb_until(int first, std::chrono::steady_clock::time_point deadline) noexcept {
#if NATIVE_ZORL_HAVE_SIGTIMEDWAIT
    for (;;) {
        const timespec left = time_left(deadline);
        siginfo_t info{};
        if (sigtimedwait(&taken, &info, &left) < 0 && errno == EAGAIN) {
            clean_up_overran(first);
        }
        // Another interrupt, or EINTR: keep waiting.
    }
#else
    // No timed wait for signals here: a thread of its own keeps the time.
    try {
        std::thread([first, deadline] {
            std::this_thread::sleep_until(deadline);
            clean_up_overran(first);
        }).detach();
    } catch (...) {
        // No thread to be had: the clean-up goes without a bound.
    }
    for (;;) {
        int next = 0;
        sigwait(&taken, &next);
    }
#endif
}

[[noreturn]] void handle(int first) noexcept {
    Stage expected = Stage::Running;
    if (!stage.compare_exchange_strong(expected, Stage::Interrupted)) {
        end_by(first);  // the program is ending normally: its own clean-up has run
    }
    const auto deadline = std::chrono::steady_clock::now() + clean_up_limit;
    try {
        std::thread([first] {
            clean_up_action();
            end_by(first);
        }).detach();
    } catch (...) {
        // No thread to be had: clean up here, without a bound; further
        // interrupts stay blocked meanwhile and are dropped as the process ends.
        clean_up_action();
        end_by(first);
    }
    absorb_until(first, deadline);
}

// One thread takes all three, one at a time, so the first it takes is the
// first interrupt. Signals pending together come out by number; a thread per
// signal would keep no better order, as those threads race to run first.
extern "C" void* take_interrupts(void*) {
    int signal = 0;
    while (sigwait(&taken, &signal) != 0) {
    }
    handle(signal);
}

}  // namespace

void on_interrupt(void (*clean_up)() noexcept) {
    clean_up_action = clean_up;
    sigemptyset(&taken);
    for (const int signal : interrupt_signals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            throw IoError::os(errno);
        }
        // Ignored from the start (nohup, or a background job of a shell
        // without job control): whoever started us wants it so.
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&taken, signal);
        }
    }
    if (const int status = pthread_sigmask(SIG_BLOCK, &taken, nullptr); status != 0) {
        throw IoError::os(status);
    }
    pthread_t thread{};
    if (const int status = pthread_create(&thread, nullptr, take_interrupts, nullptr); status != 0) {
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        throw IoError::os(status);
    }
    pthread_detach(thread);
    std::atexit(at_normal_exit);
}

void hold_if_interrupted() noexcept {
    if (stage.load() == Stage::Interrupted) {
        park();
    }
}

}  // namespace platform
