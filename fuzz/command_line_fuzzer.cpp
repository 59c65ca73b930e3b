// Fuzzes the reading of the command line and the environment settings.
// Input: arguments separated by NUL bytes; after a byte 0x01, NUL-separated
// values that the environment reader hands out by the variable's name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/settings/options.hpp"

namespace {
std::vector<std::string> split_at_nul(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == '\0') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    return parts;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view environment_part;
    if (const auto split = input.find('\x01'); split != std::string_view::npos) {
        environment_part = input.substr(split + 1);
        input = input.substr(0, split);
    }
    std::vector<std::string> args{"native_zorl"};
    for (auto& arg : split_at_nul(input)) {
        args.push_back(std::move(arg));
    }
    const auto values = split_at_nul(environment_part);
    const runner::EnvironmentReader environment = [&](const std::string& name) -> std::optional<std::string> {
        const std::size_t pick = std::hash<std::string>{}(name) % (values.size() + 1);
        if (pick == values.size()) {
            return std::nullopt;
        }
        return values[pick];
    };
    const auto command_line = runner::read_command_line(args, environment);
    if (const auto* parsed = std::get_if<runner::ParsedOptions>(&command_line)) {
        (void)runner::thread_count(parsed->options, environment, 4);
    }
    return 0;
}
