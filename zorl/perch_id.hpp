#pragma once

#include <string_view>

namespace zorl {

/// True for a name that is safe as one directory below the nestary: letters, digits,
/// '.', '_' and '-', not empty, and neither "." nor "..".
[[nodiscard]] bool is_valid_perch_id(std::string_view id) noexcept;

} // namespace zorl
