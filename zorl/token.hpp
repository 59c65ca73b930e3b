#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorl {

/// `bytes` random bytes from the system's source, as lower-case hexadecimal.
[[nodiscard]] std::string random_hex(std::size_t bytes);

/// Compares in time that depends on the lengths only, so a peer cannot guess a token bytewise.
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b) noexcept;

} // namespace zorl
