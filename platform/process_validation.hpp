#pragma once
// What the process files check before handing a process description to the
// system. Private to the process files.

#include "process_request.hpp"

namespace platform {

// Throws IoError (InvalidInput) when the program, an argument or the
// environment holds a nul byte, which no system call can pass on, or when an
// environment variable's name is empty or holds '='.
void check_usable(const ProcessSpec& process);

}  // namespace platform
