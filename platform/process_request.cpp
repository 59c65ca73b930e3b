/*
 * Turns an output stream value into printable text.
 */
#include "process_request.hpp"

namespace platform {

// Returns string literals, never to be freed; anything but Stdout gives "stderr".
const char* stream_name(OutputStream stream) noexcept { return stream == OutputStream::Stdout ? "stdout" : "stderr"; }

}  // namespace platform
