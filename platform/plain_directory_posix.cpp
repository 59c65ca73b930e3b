/*
 * Tests a path with lstat, which reports a final link itself, not its target.
 */
#include "plain_directory.hpp"

#include <sys/stat.h>

namespace platform {

bool is_plain_directory(const std::string& path) noexcept {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace platform
