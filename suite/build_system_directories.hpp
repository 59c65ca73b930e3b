#pragma once
/// The folders a build system's test protocol gives a test program: one for
/// its temporary files and one for the files it wants kept with the results.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/environment.hpp"

namespace suite {

struct BuildSystemDirectories {
    /// TEST_TMPDIR: holds the test homes in place of the system's temporary
    /// directory. An existing directory, absolute.
    std::optional<std::string> temporary;
    /// TEST_UNDECLARED_OUTPUTS_DIR: receives the kept homes, each in a folder
    /// named after its test. Absolute; created when a home is kept.
    std::optional<std::string> outputs;
};

/// Reads both variables: unset or empty is absent, a relative path is made
/// absolute against the current directory. A TEST_TMPDIR that is not an
/// existing directory gives the message of a fatal stop.
std::variant<BuildSystemDirectories, std::string> read_build_system_directories(const runner::EnvironmentReader& env);

}  // namespace suite
