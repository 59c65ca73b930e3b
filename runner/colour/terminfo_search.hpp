#pragma once
/// Finding the compiled description of a terminal in the terminfo directories.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/colour/terminfo_file.hpp"
#include "runner/environment.hpp"

namespace runner {

/// The directories searched for descriptions, in order: TERMINFO; then the
/// entries of TERMINFO_DIRS (an empty entry standing for /usr/share/terminfo),
/// or else $HOME/.terminfo and the system directories.
std::vector<std::string> terminfo_directories(const EnvironmentReader& env);

/// The description of terminal `name`: in each existing directory the file
/// <first character>/<name>, then <first character in hex>/<name>. Files that
/// are not descriptions are passed over. std::nullopt when none is found, and
/// for names that would leave the directory (empty, or holding a path separator).
std::optional<TerminalDescription> find_terminal_description(std::string_view name, const EnvironmentReader& env);

/// The description for the terminal named by TERM; when none is found and
/// MSYSCON is "mintty.exe", the built-in one. std::nullopt when TERM is unset.
std::optional<TerminalDescription> terminal_description_from_environment(const EnvironmentReader& env);

}  // namespace runner
