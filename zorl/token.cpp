/*
 * Makes tokens as random hexadecimal text and compares them without stopping at the first
 * difference.
 */
#include "zorl/token.hpp"

#include "zorl/system.hpp"

#include <vector>

namespace zorl {

std::string random_hex(std::size_t bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> raw(bytes);
    sys::random_bytes(raw);
    std::string out;
    out.reserve(bytes * 2);
    for (const unsigned char b : raw) {
        // High nibble first: byte 0x3A becomes "3a".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Mismatched bits accumulate and are never cleared, so one differing byte anywhere leaves
        // a nonzero result.
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

} // namespace zorl
