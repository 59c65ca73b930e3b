#pragma once

#include <cstddef>
#include <string_view>

namespace zorl {

/// The longest perch id, in bytes. Every place that stores or carries an id (spool headers, the
/// hand-over, `last_from`) is sized from it, so an id the tool accepts is one it can read back.
inline constexpr std::size_t perch_id_limit = 128;

/// True for a name that is safe as one directory below the nestary: letters, digits,
/// '.', '_' and '-', not empty, not starting with '-' (it would read as an option), neither
/// "." nor "..", and at most perch_id_limit bytes.
[[nodiscard]] bool is_valid_perch_id(std::string_view id) noexcept;

} // namespace zorl
