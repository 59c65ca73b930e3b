/*
 * Checks the length and the special names first, then compares each byte with fixed ASCII ranges,
 * so separators, spaces and non-ASCII bytes are refused whatever the locale.
 */
#include "zorl/perch_id.hpp"

namespace zorl {

bool is_valid_perch_id(std::string_view id) noexcept
{
    if (id.empty() || id.size() > perch_id_limit || id.front() == '-' || id == "." || id == "..") {
        return false;
    }
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace zorl
