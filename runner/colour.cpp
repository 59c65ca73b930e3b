#include "colour.hpp"

#include "platform/console.hpp"
#include "platform/system.hpp"
#include "terminfo.hpp"

namespace runner {

namespace {

// Escape sequences written into the report stream itself, so they reach a
// file or pipe as well as a terminal.
class TerminalDevice final : public ColourDevice {
public:
    explicit TerminalDevice(TerminalDescription description) : colours_(std::move(description)) {}

    void set(Colour colour) override { write(colours_.foreground(static_cast<std::int32_t>(colour))); }
    void reset() override { write(colours_.reset()); }

private:
    static void write(const std::string& sequence) {
        if (!sequence.empty()) platform::write_stdout(sequence);
    }

    TerminalColours colours_;
};

// Report text is written unbuffered, so an attribute change takes effect
// exactly between the pieces around it.
class ConsoleDevice final : public ColourDevice {
public:
    explicit ConsoleDevice(std::unique_ptr<platform::ConsoleColours> console) : console_(std::move(console)) {}

    void set(Colour colour) override { console_->set_foreground(static_cast<int>(colour)); }
    void reset() override { console_->reset(); }

private:
    std::unique_ptr<platform::ConsoleColours> console_;
};

}  // namespace

bool colour_enabled(ColourChoice choice, bool capture, bool stdout_is_terminal) noexcept {
    switch (choice) {
    case ColourChoice::Always: return true;
    case ColourChoice::Never: return false;
    case ColourChoice::Auto: break;
    }
    return capture && stdout_is_terminal;
}

std::unique_ptr<ColourDevice> make_colour_device(const EnvironmentReader& env) {
    if (auto description = terminal_description_from_environment(env)) {
        return std::make_unique<TerminalDevice>(std::move(*description));
    }
    if (auto console = platform::stdout_console()) {
        return std::make_unique<ConsoleDevice>(std::move(console));
    }
    return nullptr;
}

}  // namespace runner
