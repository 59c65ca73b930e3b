#include "suite/settings.hpp"

#include <limits>
#include <source_location>
#include <string>
#include <utility>
#include <variant>

#include "platform/absolute_path.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/text/unsigned_number.hpp"

namespace suite {

namespace {
constexpr std::string_view seconds_values = "should be a positive whole number of seconds.";
constexpr std::string_view byte_count_values =
    "should be a positive whole number of bytes, optionally followed by K, M or G.";
constexpr std::string_view absolute_path_values = "should be an absolute path.";
constexpr std::string_view keep_homes_values = "should be `failed`, `all` or `never`.";

// Past this many seconds (some 31 years) a limit is no limit; it also keeps
// the arithmetic on clock readings far from overflowing.
constexpr std::uint64_t unlimited_from_seconds = 1'000'000'000;

// Reads one variable into `setting`. Unset, it leaves the setting as it is; a
// value that `parse` takes sets it; any other value is the error
// "<name> is `<value>`, <values>", and a value that is not Unicode text
// "<name> is not valid Unicode text, <values>". The error points at the
// caller's line, the one that names the setting.
template <typename Value, typename Parse>
std::optional<SettingError> read(const EnvironmentReader& environment, const std::string& name,
                                 std::string_view values, Parse&& parse, Value& setting,
                                 std::source_location at = std::source_location::current()) {
    const EnvironmentValue value = environment(name);
    const runner::SourcePosition where = runner::source_position(at);
    if (!value.set) {
        return std::nullopt;
    }
    if (!value.text) {
        return SettingError{name + " is not valid Unicode text, " + std::string(values), where};
    }
    auto parsed = parse(*value.text);
    if (!parsed) {
        return SettingError{name + " is `" + *value.text + "`, " + std::string(values), where};
    }
    setting = std::move(*parsed);
    return std::nullopt;
}

std::optional<std::string> absolute_path(std::string_view value) {
    if (!platform::is_absolute_path(value)) {
        return std::nullopt;
    }
    return std::string(value);
}
}  // namespace

std::variant<Settings, SettingError> read_settings(const EnvironmentReader& environment) {
    Settings settings;
    // A time limit that is not Unicode text is taken as unset, as it always was.
    const EnvironmentReader text_only = [&environment](const std::string& name) {
        EnvironmentValue value = environment(name);
        value.set = value.text.has_value();
        return value;
    };
    if (auto error = read(text_only, "NATIVE_ZORL_TOOL_TIMEOUT", seconds_values, parse_tool_timeout,
                          settings.tool_timeout_seconds)) {
        return *std::move(error);
    }
    settings.tool_time_limit =
        settings.tool_timeout_seconds >= unlimited_from_seconds
            ? platform::no_time_limit
            : std::chrono::seconds(static_cast<std::chrono::seconds::rep>(settings.tool_timeout_seconds));
    if (auto error = read(environment, "NATIVE_ZORL_TOOL_OUTPUT_LIMIT", byte_count_values, parse_byte_count,
                          settings.tool_output_limit)) {
        return *std::move(error);
    }
    if (auto error = read(environment, "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", byte_count_values, parse_byte_count,
                          settings.tool_output_excerpt)) {
        return *std::move(error);
    }
    // Set, but not text: running the built-in tool instead would test the
    // wrong program and look like success.
    if (auto error = read(environment, "NATIVE_ZORL_TOOL", absolute_path_values, absolute_path, settings.tool)) {
        return *std::move(error);
    }
    // Refused, not run through cmd.exe with escapes of its rules: cmd expands
    // `%NAME%` inside any quoting, `!NAME!` where delayed expansion is on (a
    // registry setting of the machine), and a batch file reads its arguments
    // through the same parser again; no escaping is both safe and faithful.
    if (settings.tool && platform::is_batch_file(*settings.tool)) {
        return SettingError{"NATIVE_ZORL_TOOL is `" + *settings.tool + "`, should be a program, not a batch file: " +
                                std::string(platform::batch_file_refusal) + "; name the program it runs.",
                            runner::source_position()};
    }
    if (auto error = read(environment, "NATIVE_ZORL_KEEP_HOMES", keep_homes_values, parse_keep_homes,
                          settings.keep_homes)) {
        return *std::move(error);
    }

    auto directories = read_build_system_directories(environment);
    if (auto* message = std::get_if<std::string>(&directories)) {
        return SettingError{std::move(*message), runner::source_position()};
    }
    settings.directories = std::get<BuildSystemDirectories>(std::move(directories));
    // The homes go to the system's temporary directory: an error that names
    // its setting now, rather than every test failing on it.
    if (!settings.directories.temporary) {
        try {
            static_cast<void>(platform::temporary_directory());
        } catch (const platform::IoError& error) {
            return SettingError{error.description(), runner::source_position()};
        }
    }
    // Failed homes travel with a build system's outputs unless told otherwise.
    if (settings.directories.outputs && !environment("NATIVE_ZORL_KEEP_HOMES").set) {
        settings.keep_homes = KeepHomes::Failed;
    }
    return settings;
}

std::optional<std::uint64_t> parse_tool_timeout(std::string_view value) noexcept {
    const auto seconds = runner::unsigned_number(value);
    if (!seconds || *seconds == 0) {
        return std::nullopt;
    }
    return seconds;
}

std::optional<std::uint64_t> parse_byte_count(std::string_view value) noexcept {
    int shift = 0;
    if (!value.empty()) {
        switch (value.back()) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        default: break;
        }
        if (shift != 0) {
            value.remove_suffix(1);
        }
    }
    // The same digits as a time limit: an optional "+", then at least 1.
    const auto count = parse_tool_timeout(value);
    if (!count || *count > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return *count << shift;
}

std::string byte_count_text(std::uint64_t bytes) {
    if (bytes == 1) {
        return "1 byte";
    }
    for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
        const std::uint64_t size = std::uint64_t{1} << shift;
        if (bytes >= size && bytes % size == 0) {
            return std::to_string(bytes >> shift) + unit;
        }
    }
    return std::to_string(bytes) + " bytes";
}

std::optional<KeepHomes> parse_keep_homes(std::string_view value) noexcept {
    if (value == "never") {
        return KeepHomes::Never;
    }
    if (value == "failed") {
        return KeepHomes::Failed;
    }
    if (value == "all") {
        return KeepHomes::All;
    }
    return std::nullopt;
}

}  // namespace suite
