#pragma once
// What the tests expect where Linux and Windows differ; every other
// expectation is the same on both. The Linux texts are written out in full;
// the Windows ones come from the system itself, since its messages depend on
// the system's language and version.

#include <string>

#include "platform/io_error.hpp"

namespace system_expectations {

#ifdef _WIN32
inline constexpr bool windows = true;
#else
inline constexpr bool windows = false;
#endif

// Opening or starting a file, or creating a directory, inside a directory
// that does not exist. Windows tells a
// missing directory (ERROR_PATH_NOT_FOUND) from a missing file.
inline std::string missing_directory_error() {
    if constexpr (windows) {
        constexpr int path_not_found = 3;
        return platform::IoError::os(path_not_found).diagnostic();
    }
    return R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
}

// The exit code of a tool run whose tool ends by SIGTERM. On POSIX systems it
// has none (-1); the Windows C runtime ends the process with exit code 3.
inline constexpr int killed_tool_exit_code = windows ? 3 : -1;

}  // namespace system_expectations
