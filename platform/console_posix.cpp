#include "console.hpp"

namespace platform {

// Terminals here are coloured by escape sequences only; there are no console
// attributes to set.
std::unique_ptr<ConsoleColours> stdout_console() { return nullptr; }

void use_utf8_console(void*) {}

void restore_console() noexcept {}

}  // namespace platform
