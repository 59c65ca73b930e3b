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
    /// named after its test. Absolute; made as the run starts
    /// (make_outputs_directory) when it does not exist yet.
    std::optional<std::string> outputs;
    /// The value of TEST_UNDECLARED_OUTPUTS_DIR as set, for messages.
    std::optional<std::string> outputs_as_set;
};

/// Reads both variables: unset or empty is absent, a relative path is made
/// absolute against the current directory. A TEST_TMPDIR that is not an
/// existing directory, or a TEST_UNDECLARED_OUTPUTS_DIR that exists and is no
/// directory, gives the message of a fatal stop.
std::variant<BuildSystemDirectories, std::string> read_build_system_directories(const runner::EnvironmentReader& env);

/// What make_outputs_directory made: the topmost folder it created, for
/// remove_made_directory; std::nullopt when the outputs folder existed.
struct MadeDirectory {
    std::optional<std::string> topmost;
};

/// Makes the outputs folder with its missing parents, as a build system
/// does before it starts a test: the protocol promises the test a folder
/// there, and one named by hand (a CI job's fresh path) should not stop the
/// run. Gives the message of a fatal stop when it cannot be made.
std::variant<MadeDirectory, std::string> make_outputs_directory(const BuildSystemDirectories& directories);

/// Removes the empty folders from `directory`'s subfolder `leaf` up to
/// `directory` itself: what make_outputs_directory made for a run that is
/// then refused. A folder that is no longer empty stays.
void remove_made_directory(const std::string& directory, const std::string& leaf) noexcept;

}  // namespace suite
