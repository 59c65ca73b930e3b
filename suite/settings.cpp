#include "suite/settings.hpp"

#include <cstdlib>
#include <limits>
#include <source_location>
#include <string>
#include <utility>
#include <variant>

#include "platform/absolute_path.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/failure.hpp"

namespace suite {

namespace {
constexpr std::string_view tool_timeout_variable = "NATIVE_ZORL_TOOL_TIMEOUT";
constexpr std::string_view tool_variable = "NATIVE_ZORL_TOOL";
constexpr std::string_view keep_homes_variable = "NATIVE_ZORL_KEEP_HOMES";
constexpr std::string_view keep_homes_values = "should be `failed`, `all` or `never`.";
constexpr std::string_view output_limit_variable = "NATIVE_ZORL_TOOL_OUTPUT_LIMIT";
constexpr std::string_view output_excerpt_variable = "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT";
constexpr std::string_view byte_count_values = "should be a positive whole number of bytes, optionally followed by K, M or G.";

// Past this many seconds (some 31 years) a limit is no limit; it also keeps
// the arithmetic on clock readings far from overflowing.
constexpr std::uint64_t unlimited_from_seconds = 1'000'000'000;

// A byte-count setting, when it is set; a value the suite cannot use stops it.
std::optional<std::uint64_t> byte_count_setting(std::string_view variable) {
    const std::string name(variable);
    if (const auto value = platform::environment_variable(name)) {
        const auto bytes = parse_byte_count(*value);
        if (!bytes) {
            const auto here = std::source_location::current();
            runner::fatal_stop(name + " is `" + *value + "`, " + std::string(byte_count_values),
                               {"suite/settings.cpp", here.line(), here.column()});
        }
        return bytes;
    }
    if (std::getenv(name.c_str()) != nullptr) {
        const auto here = std::source_location::current();
        runner::fatal_stop(name + " is not valid Unicode text, " + std::string(byte_count_values),
                           {"suite/settings.cpp", here.line(), here.column()});
    }
    return std::nullopt;
}

Settings read_settings() {
    Settings settings;
    if (const auto value = platform::environment_variable(std::string(tool_timeout_variable))) {
        const auto seconds = parse_tool_timeout(*value);
        if (!seconds) {
            const auto here = std::source_location::current();
            runner::fatal_stop(std::string(tool_timeout_variable) + " is `" + *value +
                                   "`, should be a positive whole number of seconds.",
                               {"suite/settings.cpp", here.line(), here.column()});
        }
        settings.tool_timeout_seconds = *seconds;
    }
    settings.tool_time_limit =
        settings.tool_timeout_seconds >= unlimited_from_seconds
            ? platform::no_time_limit
            : std::chrono::seconds(static_cast<std::chrono::seconds::rep>(settings.tool_timeout_seconds));

    settings.tool_output_limit = byte_count_setting(output_limit_variable).value_or(settings.tool_output_limit);
    settings.tool_output_excerpt = byte_count_setting(output_excerpt_variable).value_or(settings.tool_output_excerpt);

    const std::string tool_name(tool_variable);
    if (const auto value = platform::environment_variable(tool_name)) {
        if (!platform::is_absolute_path(*value)) {
            const auto here = std::source_location::current();
            runner::fatal_stop(tool_name + " is `" + *value + "`, should be an absolute path.",
                               {"suite/settings.cpp", here.line(), here.column()});
        }
        settings.tool = *value;
    } else if (std::getenv(tool_name.c_str()) != nullptr) {
        // Set, but not text: running the built-in tool instead would test the
        // wrong program and look like success.
        const auto here = std::source_location::current();
        runner::fatal_stop(tool_name + " is not valid Unicode text, should be an absolute path.",
                           {"suite/settings.cpp", here.line(), here.column()});
    }

    const std::string keep_name(keep_homes_variable);
    if (const auto value = platform::environment_variable(keep_name)) {
        const auto keep = parse_keep_homes(*value);
        if (!keep) {
            const auto here = std::source_location::current();
            runner::fatal_stop(keep_name + " is `" + *value + "`, " + std::string(keep_homes_values),
                               {"suite/settings.cpp", here.line(), here.column()});
        }
        settings.keep_homes = *keep;
    } else if (std::getenv(keep_name.c_str()) != nullptr) {
        const auto here = std::source_location::current();
        runner::fatal_stop(keep_name + " is not valid Unicode text, " + std::string(keep_homes_values),
                           {"suite/settings.cpp", here.line(), here.column()});
    }

    auto directories = read_build_system_directories(platform::environment_variable);
    if (const auto* message = std::get_if<std::string>(&directories)) {
        const auto here = std::source_location::current();
        runner::fatal_stop(*message, {"suite/settings.cpp", here.line(), here.column()});
    }
    settings.directories = std::get<BuildSystemDirectories>(std::move(directories));
    // Failed homes travel with a build system's outputs unless told otherwise.
    if (settings.directories.outputs && std::getenv(keep_name.c_str()) == nullptr) {
        settings.keep_homes = KeepHomes::Failed;
    }
    return settings;
}
}  // namespace

std::optional<std::uint64_t> parse_tool_timeout(std::string_view value) noexcept {
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        seconds = seconds * 10 + digit;
    }
    if (seconds == 0) {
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

const Settings& settings() {
    static const Settings read = read_settings();
    return read;
}

void check_settings() { (void)settings(); }

}  // namespace suite
