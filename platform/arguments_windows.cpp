#include "arguments.hpp"
#include "windows.hpp"

#include <shellapi.h>

namespace platform {

// The C runtime's argv is in the ANSI code page and loses what it cannot
// represent: the wide command line is the faithful one.
std::vector<std::optional<std::string>> process_arguments(int, char**) {
    std::vector<std::optional<std::string>> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        args.push_back(from_wide(wide[i]));
    }
    LocalFree(wide);
    return args;
}

}  // namespace platform
