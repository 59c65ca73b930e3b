#include "suite/build_system_directories.hpp"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace suite {

namespace {

std::optional<std::string> absolute_directory(const runner::EnvironmentReader& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(*value, error);
    return error ? *value : absolute.string();
}

}  // namespace

std::variant<BuildSystemDirectories, std::string> read_build_system_directories(const runner::EnvironmentReader& env) {
    BuildSystemDirectories directories;
    directories.temporary = absolute_directory(env, "TEST_TMPDIR");
    if (directories.temporary) {
        std::error_code error;
        if (!fs::is_directory(*directories.temporary, error)) {
            return "TEST_TMPDIR is `" + *env("TEST_TMPDIR") + "`, should be an existing directory.";
        }
    }
    directories.outputs = absolute_directory(env, "TEST_UNDECLARED_OUTPUTS_DIR");
    return directories;
}

}  // namespace suite
