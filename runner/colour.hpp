#pragma once
/// Whether the report is coloured, and the device that colours it.

#include <memory>

#include "options.hpp"
#include "output.hpp"

namespace runner {

/// never: off; always: on; auto: on only when capture is on and standard output
/// is an interactive terminal or console.
bool colour_enabled(ColourChoice choice, bool capture, bool stdout_is_terminal) noexcept;

/// The colour device for standard output: escape sequences of the terminal
/// description that TERM names when one is found (or the built-in one under
/// MSYSCON=mintty.exe), else the text attributes of the console behind standard
/// output; null when neither is available (the words are then written plain).
std::unique_ptr<ColourDevice> make_colour_device(const EnvironmentReader& env);

}  // namespace runner
