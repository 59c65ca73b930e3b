// A program that takes over interrupts and waits to be interrupted, for the
// interrupt tests.
//
//   interrupted_program DIRECTORY CLEAN_UP_MS THEN
//
// Creates DIRECTORY/ready once the interrupts are taken over. Its clean-up
// appends a line to DIRECTORY/cleaning as it begins, pauses CLEAN_UP_MS
// milliseconds and appends a line to DIRECTORY/cleaned as it ends. Once the
// clean-up has begun, the main thread does THEN: "wait" (nothing), "exit-now"
// (ends the process with status 3 the runner's way) or "return" (returns 4
// from main, with static destructors and exit handlers).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/system.hpp"

namespace {

std::string directory;
int clean_up_ms = 0;
std::atomic<bool> cleaning{false};

void append_line(const std::string& name) {
    std::ofstream(directory + "/" + name, std::ios::binary | std::ios::app) << "x\n";
}

void clean_up() noexcept {
    append_line("cleaning");
    cleaning = true;
    cleaning.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(clean_up_ms));
    append_line("cleaned");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    directory = argv[1];
    clean_up_ms = std::atoi(argv[2]);
    const std::string then = argv[3];
    platform::on_interrupt(clean_up);
    // A thread started afterwards inherits the blocked signals: it must not
    // take an interrupt itself.
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }).detach();
    std::ofstream(directory + "/ready");
    cleaning.wait(false);
    if (then == "exit-now") {
        platform::exit_now(3);
    }
    if (then == "return") {
        return 4;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
