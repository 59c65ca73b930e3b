/*
 * Writes the report stream to standard output, passing it through a StopCommandsFrame while a
 * WorkflowCommandsStopped object lives. That object installs and removes the shared frame; writers
 * check an atomic flag first, so without a frame they take no lock.
 */
#include "runner/output/output.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/system.hpp"
#include "runner/output/stop_commands_frame.hpp"

namespace runner {

namespace {

// The frame while one is on; the lock keeps each write and the frame's state
// together when tests print from their own threads.
std::atomic<bool> frame_on{false};
// Guarded by stdout_frame_lock; owned by the living WorkflowCommandsStopped.
StopCommandsFrame* stdout_frame = nullptr;
std::mutex stdout_frame_lock;

}  // namespace

void write_report_stream(std::string_view bytes) {
    if (frame_on.load(std::memory_order_acquire)) {
        const std::lock_guard lock(stdout_frame_lock);
        // Checked again under the lock, since the frame may have been removed after the flag was
        // read.
        if (stdout_frame != nullptr) {
            // The pieces go directly to the platform: calling write_report_stream here would lock
            // the same non-recursive mutex twice.
            stdout_frame->pass(bytes, [](std::string_view piece) { platform::write_stdout(piece); });
            return;
        }
    }
    platform::write_stdout(bytes);
}

WorkflowCommandsStopped::WorkflowCommandsStopped() {
    const std::lock_guard lock(stdout_frame_lock);
    stdout_frame = new StopCommandsFrame(StopCommandsFrame::random_token());
    frame_on.store(true, std::memory_order_release);
}

WorkflowCommandsStopped::~WorkflowCommandsStopped() {
    const std::lock_guard lock(stdout_frame_lock);
    // Takes ownership back, so the frame is freed on return, after finish has used it.
    const std::unique_ptr<StopCommandsFrame> frame(std::exchange(stdout_frame, nullptr));
    frame_on.store(false, std::memory_order_release);
    try {
        // Empty unless a frame is still open.
        platform::write_stdout(frame->finish());
    } catch (...) {
        // A report stream that fails has been reported already.
    }
}

namespace {
class StdoutOutput final : public ReportOutput {
public:
    explicit StdoutOutput(std::unique_ptr<ColourDevice> device) : device_(std::move(device)) {}

    void write(std::string_view bytes) override { write_report_stream(bytes); }

    void write_coloured(std::string_view word, Colour colour) override {
        if (!device_) {
            write(word);
            return;
        }
        device_->set(colour, *this);
        write(word);
        device_->reset(*this);
    }

private:
    std::unique_ptr<ColourDevice> device_;
};
}  // namespace

std::unique_ptr<ReportOutput> make_stdout_output(std::unique_ptr<ColourDevice> device) {
    return std::make_unique<StdoutOutput>(std::move(device));
}

}  // namespace runner
