#include "runner/running/capture.hpp"

#include <utility>

#include "platform/system.hpp"
#include "runner/output/output.hpp"
#include "runner/running/running_test.hpp"

namespace runner {

namespace {
void print_to(std::string_view bytes, void (*console)(std::string_view)) noexcept {
    try {
        if (auto buffer = running_test().capture) {
            buffer->append(bytes);
            return;
        }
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

void CaptureBuffer::append(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const auto piece : pieces) {
        size += piece.size();
    }
    std::lock_guard lock(mutex_);
    if (bytes_.capacity() - bytes_.size() < size) {
        bytes_.reserve(bytes_.size() + size);
    }
    for (const auto piece : pieces) {
        bytes_.append(piece);
    }
}

std::string CaptureBuffer::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, {});
}

std::shared_ptr<CaptureBuffer> current_capture() noexcept { return running_test().capture; }

void set_current_capture(std::shared_ptr<CaptureBuffer> buffer) noexcept {
    running_test().capture = std::move(buffer);
}

void print_out(std::string_view bytes) noexcept { print_to(bytes, write_report_stream); }

void print_err(std::string_view bytes) noexcept { print_to(bytes, platform::write_stderr); }

void print_err(std::initializer_list<std::string_view> pieces) noexcept {
    try {
        if (auto buffer = running_test().capture) {
            buffer->append(pieces);
            return;
        }
        // One write, so that reports of tests failing at once do not interleave.
        std::string joined;
        for (const auto piece : pieces) {
            joined += piece;
        }
        platform::write_stderr(joined);
    } catch (...) {
        // Printing from a test must never fail the test or the runner.
    }
}

}  // namespace runner
