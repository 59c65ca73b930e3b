/*
 * The constructor draws random names under the system's temporary folder until it has created a
 * directory of its own; the destructor removes it, and copying is deleted so that one object owns
 * each path.
 */
#pragma once
// A fresh directory for one test, removed with its contents at the end.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("suite_tests." + std::to_string(random()));
            // False means the name is already taken, so another is drawn; other failures throw.
            if (std::filesystem::create_directory(path_)) {
                return;
            }
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};
