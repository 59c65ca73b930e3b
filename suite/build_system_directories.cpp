#include "suite/build_system_directories.hpp"

#include <filesystem>
#include <system_error>

#include "platform/io_error.hpp"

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

std::string folder_name(std::string_view test) {
    std::string name(test);
    for (char& c : name) {
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return name;
}

void check(const std::error_code& error) {
    if (error) {
        throw platform::IoError::from(error);
    }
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
    if (directories.outputs) {
        directories.outputs_as_set = env("TEST_UNDECLARED_OUTPUTS_DIR");
        std::error_code error;
        if (fs::exists(*directories.outputs, error) && !fs::is_directory(*directories.outputs, error)) {
            return "TEST_UNDECLARED_OUTPUTS_DIR is `" + *directories.outputs_as_set + "`, should be a directory.";
        }
    }
    return directories;
}

std::variant<MadeDirectory, std::string> make_outputs_directory(const BuildSystemDirectories& directories) {
    const fs::path outputs(*directories.outputs);
    std::error_code error;
    fs::path top;
    for (fs::path folder = outputs; !fs::exists(folder, error); folder = folder.parent_path()) {
        top = folder;
        if (folder == folder.parent_path()) {
            break;
        }
    }
    fs::create_directories(outputs, error);
    if (error) {
        return "TEST_UNDECLARED_OUTPUTS_DIR is `" + *directories.outputs_as_set +
               "`, should be a directory that can be created (" + platform::IoError::from(error).description() +
               ").";
    }
    if (top.empty()) {
        return MadeDirectory{};
    }
    return MadeDirectory{top.string()};
}

void remove_made_directory(const std::string& directory, const std::string& leaf) noexcept {
    try {
        const fs::path top(directory);
        for (fs::path folder(leaf);; folder = folder.parent_path()) {
            std::error_code error;
            if (!fs::remove(folder, error) || folder == top || folder == folder.parent_path()) {
                return;
            }
        }
    } catch (...) {
        // No memory for a path: the empty folder stays.
    }
}

std::string move_to_outputs(const std::string& home, std::string_view test, const std::string& outputs) {
    const fs::path folder = fs::path(outputs) / folder_name(test);
    std::error_code error;
    fs::create_directories(folder, error);
    check(error);
    const fs::path target = folder / fs::path(home).filename();
    fs::rename(home, target, error);
    if (error) {
        // Another file system: copied whole first, so that the home is never
        // half in one place and half in the other.
        fs::copy(home, target, fs::copy_options::recursive, error);
        if (error) {
            std::error_code ignored;
            fs::remove_all(target, ignored);
            check(error);
        }
        fs::remove_all(home, error);
    }
    return target.string();
}

}  // namespace suite
