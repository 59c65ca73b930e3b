/*
 * Reads process variables and keeps apart three cases: unset, set to text, and set to something
 * that is not text.
 */
#include "runner/command_line/environment.hpp"

#include <cstdlib>

#include "platform/system.hpp"

namespace runner {

std::optional<std::string> non_empty_text(const EnvironmentReader& env, const std::string& name) {
    auto value = env(name).text;
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

EnvironmentValue process_environment(const std::string& name) {
    auto text = platform::environment_variable(name);
    // A value that is not text still exists.
    const bool set = text || std::getenv(name.c_str()) != nullptr;
    // The constructor is given only the text, so the flag is overwritten afterwards to cover
    // values without text.
    EnvironmentValue value(std::move(text));
    value.set = set;
    return value;
}

}  // namespace runner
