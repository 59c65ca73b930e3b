#pragma once
/// Output capture: what a test prints goes into one buffer per test, both
/// streams in the order written, unless capture is off.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

class CaptureBuffer {
public:
    void append(std::string_view bytes);
    /// Appends the pieces in order with at most one reallocation: a piece can
    /// be a tool's whole output, and growing past it would copy it again.
    void append(std::initializer_list<std::string_view> pieces);
    /// Takes the bytes out, leaving the buffer empty.
    std::string take();

private:
    std::mutex mutex_;  // threads a test starts share its buffer
    std::string bytes_;
};

/// The buffer the calling thread prints into, or null when it prints straight
/// to the console.
std::shared_ptr<CaptureBuffer> current_capture() noexcept;
/// Threads a test starts call this with the test's current_capture() so that
/// their output is captured with the test's.
void set_current_capture(std::shared_ptr<CaptureBuffer> buffer) noexcept;

/// The print facilities of test code: into the capture, or to the process's
/// standard output / standard error when nothing is captured. Never fail.
void print_out(std::string_view bytes) noexcept;
void print_err(std::string_view bytes) noexcept;
/// Prints the pieces as one piece of text, without joining them first when
/// they go into the capture.
void print_err(std::initializer_list<std::string_view> pieces) noexcept;

}  // namespace runner
