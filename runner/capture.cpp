/*
 * Sends what a thread prints to the buffer set for that thread, or to the console when it has
 * none. The slot is per thread and starts empty, so a new thread prints to the console until
 * set_current_capture is called on it.
 */
#include "capture.hpp"

#include <utility>

#include "platform/system.hpp"

namespace runner {

namespace {
thread_local std::shared_ptr<CaptureBuffer> thread_capture;

void print_to(std::string_view bytes, void (*console)(std::string_view)) noexcept {
    if (auto buffer = thread_capture) {
        buffer->append(bytes);
        return;
    }
    try {
        console(bytes);
    } catch (...) {
        // Printing from a test must never fail the test or the runner.
    }
}
}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
}

std::string CaptureBuffer::take() {
    std::lock_guard lock(mutex_);
    // Leaves the buffer empty, so a second take returns only what was appended since.
    return std::exchange(bytes_, {});
}

std::shared_ptr<CaptureBuffer> current_capture() noexcept { return thread_capture; }

void set_current_capture(std::shared_ptr<CaptureBuffer> buffer) noexcept { thread_capture = std::move(buffer); }

void print_out(std::string_view bytes) noexcept { print_to(bytes, platform::write_stdout); }

void print_err(std::string_view bytes) noexcept { print_to(bytes, platform::write_stderr); }

}  // namespace runner
