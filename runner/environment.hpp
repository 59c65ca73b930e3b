#pragma once
/// How settings are read from the environment: through a reader, so that
/// settings can be read from a table in tests.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runner {

/// One environment variable as a reader sees it.
struct EnvironmentValue {
    bool set = false;                 ///< the variable exists
    std::optional<std::string> text;  ///< its value; absent when unset or not valid Unicode text

    EnvironmentValue() = default;
    /// A value that is text, or an unset variable: what a table of settings
    /// holds. Explicit, as a variable that is set but not text would read
    /// as unset through it.
    explicit EnvironmentValue(std::optional<std::string> value) : set(value.has_value()), text(std::move(value)) {}
    /// A variable that is set, with its text when it is valid Unicode text.
    static EnvironmentValue set_to(std::optional<std::string> value) {
        EnvironmentValue result(std::move(value));
        result.set = true;
        return result;
    }
};

/// Looks one variable up by name.
using EnvironmentReader = std::function<EnvironmentValue(const std::string& name)>;

/// Some variables as they were when they were read, to be read again later
/// without the environment: a name not taken reads as unset.
class EnvironmentSnapshot {
public:
    EnvironmentSnapshot() = default;
    EnvironmentSnapshot(const EnvironmentReader& env, std::initializer_list<const char*> names);
    EnvironmentValue operator()(const std::string& name) const;

private:
    std::vector<std::pair<std::string, EnvironmentValue>> values_;
};

/// The variable's text when it is set, text and not empty; std::nullopt
/// otherwise (a variable set to nothing asks for nothing).
std::optional<std::string> non_empty_text(const EnvironmentReader& env, const std::string& name);

/// The process's own environment.
EnvironmentValue process_environment(const std::string& name);

}  // namespace runner
