/*
 * Decides whether the report is coloured, picks the device that does it, and produces the escape
 * sequences for terminals. A TerminalDevice writes the sequences of its TerminalColours into the
 * report, while a ConsoleDevice changes the console's attributes and leaves the report output
 * untouched. Sequences that cannot be produced come back empty and are not written.
 */
#include "runner/colour/colour.hpp"

#include "platform/console.hpp"
#include "runner/colour/terminfo_search.hpp"

namespace runner {

namespace {

// Escape sequences written into the report stream itself, so they reach a
// file or pipe as well as a terminal.
class TerminalDevice final : public ColourDevice {
public:
    explicit TerminalDevice(TerminalDescription description) : colours_(std::move(description)) {}

    void set(Colour colour, ReportOutput& out) override {
        write(out, colours_.foreground(static_cast<std::int32_t>(colour)));
    }
    void reset(ReportOutput& out) override { write(out, colours_.reset()); }

private:
    static void write(ReportOutput& out, const std::string& sequence) {
        if (!sequence.empty()) out.write(sequence);
    }

    // Lives as long as the device, because the terminfo variables inside it carry over from one
    // expansion to the next.
    TerminalColours colours_;
};

// Report text is written unbuffered, so an attribute change takes effect
// exactly between the pieces around it.
class ConsoleDevice final : public ColourDevice {
public:
    explicit ConsoleDevice(std::unique_ptr<platform::ConsoleColours> console) : console_(std::move(console)) {}

    void set(Colour colour, ReportOutput&) override { console_->set_foreground(static_cast<int>(colour)); }
    void reset(ReportOutput&) override { console_->reset(); }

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

TerminalColours::TerminalColours(TerminalDescription description) : description_(std::move(description)) {}

std::string TerminalColours::foreground(std::int32_t colour) {
    const std::int32_t count = description_.colour_count();
    // With 8 colours, 9 becomes 1; with 16 it stays 9.
    if (colour >= 8 && colour <= 15 && colour >= count) colour -= 8;
    if (colour < 0 || colour >= count) return {};
    const std::int32_t parameters[] = {colour};
    // setaf is present here: without it colour_count() is 0, and the range check above has already
    // returned.
    return without_padding(expand_parameters(*description_.setaf, parameters, variables_).value_or(""));
}

std::string TerminalColours::reset() {
    for (const auto* capability : {&description_.sgr0, &description_.sgr, &description_.op}) {
        // The first capability present decides, even if its expansion fails and the result is
        // empty. No parameters are passed, so sgr sees nine zeros, which turns each attribute off.
        if (*capability) return without_padding(expand_parameters(**capability, {}, variables_).value_or(""));
    }
    return {};
}

}  // namespace runner
