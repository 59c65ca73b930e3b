#pragma once
/// Whether the report is coloured, and the device that colours it.

#include <cstdint>
#include <memory>
#include <string>

#include "runner/colour/terminfo_file.hpp"
#include "runner/colour/terminfo_parameters.hpp"
#include "runner/environment.hpp"
#include "runner/output/output.hpp"
#include "runner/run_options.hpp"

namespace runner {

/// never: off; always: on; auto: on only when capture is on and standard output
/// is an interactive terminal or console.
bool colour_enabled(ColourChoice choice, bool capture, bool stdout_is_terminal) noexcept;

/// The colour device for the report on standard output: escape sequences of the
/// terminal description that TERM names when one is found (or the built-in one
/// under MSYSCON=mintty.exe), written into the report; else the text attributes
/// of the console behind standard output; null when neither is available (the
/// words are then written plain).
std::unique_ptr<ColourDevice> make_colour_device(const EnvironmentReader& env);

/// The escape sequences that colour text on a terminal with this description.
class TerminalColours {
public:
    explicit TerminalColours(TerminalDescription description);

    /// setaf expanded for `colour`, a bright colour (8-15) beyond the
    /// terminal's colours first mapped to its normal variant; empty when the
    /// colour is not supported or the expansion fails.
    std::string foreground(std::int32_t colour);
    /// The expansion of the first present of sgr0, sgr (all attributes off)
    /// and op; empty when none is present.
    std::string reset();

private:
    TerminalDescription description_;
    TerminfoVariables variables_;
};

}  // namespace runner
