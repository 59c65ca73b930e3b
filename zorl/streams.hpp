#pragma once

#include <string>
#include <string_view>

namespace zorl {

/// All of standard input as bytes; throws Error if it holds more than message_limit bytes or
/// cannot be read.
[[nodiscard]] std::string read_body();

/// Writes `bytes` to standard output and flushes; throws Error if that fails.
void write_stdout(std::string_view bytes);

} // namespace zorl
