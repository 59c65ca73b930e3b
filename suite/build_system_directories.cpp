/*
 * Turns TEST_TMPDIR and TEST_UNDECLARED_OUTPUTS_DIR into absolute directories, and makes or
 * removes the outputs folder. Reading only inspects the file system; a refused value comes back as
 * message text in the variant. make_outputs_directory needs a result whose outputs is set, and the
 * topmost folder it reports is the upper bound that remove_made_directory climbs to.
 */
#include "suite/build_system_directories.hpp"

#include <filesystem>
#include <system_error>

#include "platform/io_error.hpp"
#include "platform/path_text.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {

std::optional<std::string> absolute_directory(const runner::EnvironmentReader& env, const std::string& name) {
    auto value = env(name).text;
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(platform::path_from_utf8(*value), error);
    // When no absolute form can be had, the value is kept as written.
    return error ? *value : platform::utf8_from_path(absolute);
}

}  // namespace

std::variant<BuildSystemDirectories, std::string> read_build_system_directories(const runner::EnvironmentReader& env) {
    // Set, but not text: taken as unset, the homes would go elsewhere than asked.
    for (const auto& [name, values] : {std::pair{"TEST_TMPDIR", "an existing directory"},
                                       std::pair{"TEST_UNDECLARED_OUTPUTS_DIR", "a directory"}}) {
        if (const auto value = env(name); value.set && !value.text) {
            return std::string(name) + " is not valid Unicode text, should be " + values + ".";
        }
    }
    BuildSystemDirectories directories;
    directories.temporary = absolute_directory(env, "TEST_TMPDIR");
    if (directories.temporary) {
        std::error_code error;
        if (!fs::is_directory(platform::path_from_utf8(*directories.temporary), error)) {
            // Shows the value as set, not its absolute form. The text is present here, since
            // temporary was derived from it.
            return "TEST_TMPDIR is `" + *env("TEST_TMPDIR").text + "`, should be an existing directory.";
        }
    }
    directories.outputs = absolute_directory(env, "TEST_UNDECLARED_OUTPUTS_DIR");
    if (directories.outputs) {
        directories.outputs_as_set = env("TEST_UNDECLARED_OUTPUTS_DIR").text;
        std::error_code error;
        const fs::path outputs = platform::path_from_utf8(*directories.outputs);
        if (fs::exists(outputs, error) && !fs::is_directory(outputs, error)) {
            return "TEST_UNDECLARED_OUTPUTS_DIR is `" + *directories.outputs_as_set + "`, should be a directory.";
        }
    }
    return directories;
}

std::variant<MadeDirectory, std::string> make_outputs_directory(const BuildSystemDirectories& directories) {
    const fs::path outputs = platform::path_from_utf8(*directories.outputs);
    std::error_code error;
    fs::path top;
    // Climbs to the nearest existing ancestor while top trails one step behind, ending as the
    // highest missing folder. With /a present and /a/b/c asked for, top is /a/b/c, then /a/b, and
    // /a ends the loop. This has to come before create_directories, after which nothing is
    // missing.
    for (fs::path folder = outputs; !fs::exists(folder, error); folder = folder.parent_path()) {
        top = folder;
        // A root is its own parent, so a root that does not exist would keep the loop going for
        // ever.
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
    return MadeDirectory{platform::utf8_from_path(top)};
}

void remove_made_directory(const std::string& directory, const std::string& leaf) noexcept {
    try {
        const fs::path top = platform::path_from_utf8(directory);
        for (fs::path folder = platform::path_from_utf8(leaf);; folder = folder.parent_path()) {
            std::error_code error;
            // remove deletes a folder only when it is empty, and gives false on an error or when
            // nothing is there; either ends the climb. Comparing with top after the removal lets
            // `directory` go too: from leaf /a/b/c with directory /a/b, c goes, then b, and /a is
            // not touched.
            if (!fs::remove(folder, error) || folder == top || folder == folder.parent_path()) {
                return;
            }
        }
    } catch (...) {
        // No memory for a path: the empty folder stays.
    }
}

}  // namespace suite
