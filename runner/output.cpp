/*
 * Sends report text straight to standard output, with words coloured through an optional device.
 */
#include "output.hpp"

#include "platform/system.hpp"

namespace runner {

void write_report_stream(std::string_view bytes) { platform::write_stdout(bytes); }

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
        // The device may write escape sequences through this same object, so set, word and reset
        // must reach the stream in this order.
        device_->set(colour, *this);
        write(word);
        device_->reset(*this);
    }

private:
    // Null means colour is off.
    std::unique_ptr<ColourDevice> device_;
};
}  // namespace

std::unique_ptr<ReportOutput> make_stdout_output(std::unique_ptr<ColourDevice> device) {
    return std::make_unique<StdoutOutput>(std::move(device));
}

}  // namespace runner
