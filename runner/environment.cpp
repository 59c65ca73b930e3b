/*
 * Supplies variables either live from the process or from a snapshot copied at construction, both
 * callable as an EnvironmentReader.
 */
#include "runner/environment.hpp"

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
    EnvironmentValue value(std::move(text));
    // Must follow the construction, which derives the flag from the text alone and would report a
    // variable with undecodable text as unset.
    value.set = set;
    return value;
}

EnvironmentSnapshot::EnvironmentSnapshot(const EnvironmentReader& env, std::initializer_list<const char*> names) {
    values_.reserve(names.size());
    for (const char* name : names) {
        values_.emplace_back(name, env(name));
    }
}

// Searches in the order taken, so the first entry wins if a name was given twice.
EnvironmentValue EnvironmentSnapshot::operator()(const std::string& name) const {
    for (const auto& [taken, value] : values_) {
        if (taken == name) return value;
    }
    return {};
}

}  // namespace runner
