#pragma once
/// The suite's own settings, read from the environment when a run starts (help
/// and listing never read them), by a pure reader: an environment in, the
/// settings or the first setting the suite cannot use out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/environment.hpp"
#include "runner/running/source_position.hpp"

#include "suite/build_system_directories.hpp"

namespace suite {

/// Which test homes stay after their test instead of being removed.
enum class KeepHomes {
    Never,   ///< none: the default
    Failed,  ///< those of failed tests
    All,     ///< every one
};

struct Settings {
    /// NATIVE_ZORL_TOOL_TIMEOUT: how long one tool run may take, in whole
    /// seconds. Default 300: well past the runner's 60-second notice about a
    /// slow test, so that a slow tool is first reported and then still passes.
    std::uint64_t tool_timeout_seconds = 300;
    /// The same limit as a tool run takes it; platform::no_time_limit for a
    /// value beyond any real run.
    std::chrono::milliseconds tool_time_limit{300'000};
    /// NATIVE_ZORL_TOOL_OUTPUT_LIMIT: the most bytes one tool run may write on
    /// each of its output streams. Default 128 MiB.
    std::uint64_t tool_output_limit = std::uint64_t{128} << 20;
    /// NATIVE_ZORL_TOOL_OUTPUT_EXCERPT: the most bytes of a stream's text a
    /// failure message shows; a longer text shows its first and last part.
    /// Default 32 KiB.
    std::uint64_t tool_output_excerpt = std::uint64_t{32} << 10;
    /// NATIVE_ZORL_TOOL: the tool for this run, in place of the one fixed at
    /// build time; an absolute path (platform::is_absolute_path), taken as
    /// given. Absent when the variable is unset.
    std::optional<std::string> tool;
    /// NATIVE_ZORL_KEEP_HOMES: `never`, `failed` or `all`. Unset, it is
    /// `failed` where a build system takes outputs (directories.outputs) and
    /// `never` elsewhere. A kept home holds the replay of its tool runs
    /// (replay_recorder.hpp).
    KeepHomes keep_homes = KeepHomes::Never;
    /// TEST_TMPDIR and TEST_UNDECLARED_OUTPUTS_DIR.
    BuildSystemDirectories directories;
};

/// The suite reads its settings as the runner reads its own.
using runner::EnvironmentReader;
using runner::EnvironmentValue;
using runner::process_environment;

/// A setting the suite cannot use, reported as the runner reports its own bad
/// settings (runner::fatal_stop), at the reader's line that refused it:
///   "NATIVE_ZORL_TOOL_TIMEOUT is `0`, should be a positive whole number of seconds."
///   "NATIVE_ZORL_TOOL is `zorl`, should be an absolute path."
///   "NATIVE_ZORL_KEEP_HOMES is `yes`, should be `failed`, `all` or `never`."
///   "NATIVE_ZORL_TOOL_OUTPUT_LIMIT is `1X`, should be a positive whole number
///    of bytes, optionally followed by K, M or G."
///   "NATIVE_ZORL_TOOL is not valid Unicode text, should be an absolute path."
struct SettingError {
    std::string message;
    runner::SourcePosition where;
};

/// Reads every setting, in a fixed order; the first one that cannot be used is
/// the error. Pure: looks up variables and nothing else.
std::variant<Settings, SettingError> read_settings(const EnvironmentReader& environment);

/// A tool run limit as NATIVE_ZORL_TOOL_TIMEOUT gives it: decimal digits with
/// an optional leading "+", at least 1; std::nullopt for anything else.
std::optional<std::uint64_t> parse_tool_timeout(std::string_view value) noexcept;

/// A byte count as NATIVE_ZORL_TOOL_OUTPUT_LIMIT and _EXCERPT give it: decimal
/// digits with an optional leading "+", optionally followed by K, M or G (2^10,
/// 2^20, 2^30), at least 1 and within 64 bits; std::nullopt for anything else.
std::optional<std::uint64_t> parse_byte_count(std::string_view value) noexcept;

/// A byte count as messages show it: "1 byte", "100 bytes", "64 KiB", "128 MiB",
/// "2 GiB" (the largest unit that divides it).
std::string byte_count_text(std::uint64_t bytes);

/// NATIVE_ZORL_KEEP_HOMES as written: exactly `never`, `failed` or `all`;
/// std::nullopt for anything else.
std::optional<KeepHomes> parse_keep_homes(std::string_view value) noexcept;

}  // namespace suite
