#include "remove_tree.hpp"

#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool gone(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

}  // namespace

std::error_code remove_tree(const fs::path& root) noexcept {
    try {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(root, error);
        if (gone(error) || (!error && status.type() == fs::file_type::not_found)) {
            return {};
        }
        if (error) {
            return error;
        }
        std::error_code first_error;
        if (status.type() == fs::file_type::directory) {
            // Listed whole first: removing while iterating would leave the
            // iterator to make sense of a directory that changes under it.
            std::vector<fs::path> entries;
            for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
                entries.push_back(entry->path());
            }
            if (gone(error)) {
                return {};
            }
            first_error = error;
            for (const fs::path& entry : entries) {
                if (const std::error_code entry_error = remove_tree(entry); entry_error && !first_error) {
                    first_error = entry_error;
                }
            }
        }
        fs::remove(root, error);
        if (error && !gone(error)) {
            return first_error ? first_error : error;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
