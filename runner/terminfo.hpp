#pragma once
/// Compiled terminal descriptions (term(5)): finding one for a terminal name,
/// reading the few capabilities that colouring needs, and expanding their
/// parameterized strings (terminfo(5)).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"

namespace runner {

/// The capabilities of a description that colouring uses; absent ones are
/// std::nullopt. Strings are kept unexpanded, as stored.
struct TerminalDescription {
    std::optional<std::int32_t> colors;
    std::optional<std::string> setaf;
    std::optional<std::string> setab;
    std::optional<std::string> sgr0;
    std::optional<std::string> sgr;
    std::optional<std::string> op;

    /// `colors` when both setaf and setab are present, else 0.
    std::int32_t colour_count() const noexcept;

    bool operator==(const TerminalDescription&) const = default;
};

/// Reads a compiled description in the legacy format (16-bit numbers) or the
/// format with 32-bit numbers. std::nullopt when the bytes are not a whole,
/// well-formed description. Extended (user-defined) capabilities are skipped.
std::optional<TerminalDescription> read_terminal_description(std::string_view bytes);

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

/// Eight colours, ANSI escape sequences.
TerminalDescription builtin_terminal_description();

/// The static variables (%PA..%PZ) of the parameter language, which keep their
/// values from one expansion to the next for the same terminal.
struct TerminfoVariables {
    std::array<std::int32_t, 26> statics{};
};

/// Expands a parameterized string with up to nine numeric parameters (missing
/// ones are 0). std::nullopt when the string is malformed: an unknown or
/// unfinished % code, a pop from an empty stack, or a string operation on a
/// number. Delay markers ($<..>) are left in place.
std::optional<std::string> expand_parameters(std::string_view text, std::span<const std::int32_t> parameters,
                                             TerminfoVariables& variables);

/// The text without its delay markers ("$<5>", "$<2.5*/>"): there is
/// no baud rate to pad for when writing to a terminal emulator.
std::string without_padding(std::string_view text);

/// The escape sequences that colour text on a terminal with this description.
class TerminalColours {
public:
    explicit TerminalColours(TerminalDescription description);

    /// setaf expanded for `colour`, a bright colour (8-15) beyond the
    /// terminal's colours first mapped to its normal variant; empty when the
    /// colour is not supported or the expansion fails.
    std::string foreground(std::int32_t colour);
    /// The expansion of the first present of sgr0, sgr (all attributes off)
    /// and op; empty when none is present.
    std::string reset();

private:
    TerminalDescription description_;
    TerminfoVariables variables_;
};

}  // namespace runner
