#pragma once

#include "zorl/nestary.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace zorl {

/// The variable that names the caller's session; a perch registered while it was set keeps it.
inline constexpr const char* session_variable = "ZORL_SESSION_ID";

/// The value of ZORL_SESSION_ID, empty when it is unset.
[[nodiscard]] std::string current_session_id();

/// The caller's own perch: the one whose record names the caller's (non-empty) session. Where a
/// session holds several, its one non-worker perch. Nullopt with `reason` set otherwise.
[[nodiscard]] std::optional<std::string> find_own_perch(const Nestary& nestary, std::string& reason,
                                                        std::ostream& warnings);

/// Like find_own_perch, but on failure writes "zorl: Could not determine your perch: <reason>"
/// and `hint` on a line of its own to standard error and throws Reported(exit_failed).
[[nodiscard]] std::string resolve_own_perch(const Nestary& nestary, std::string_view hint);

} // namespace zorl
