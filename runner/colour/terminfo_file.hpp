#pragma once
/// Compiled terminal descriptions (term(5)): the few capabilities that
/// colouring needs, read from the bytes of a description file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// Eight colours, ANSI escape sequences.
TerminalDescription builtin_terminal_description();

}  // namespace runner
