/*
 * Copies each argument of main and keeps it only when its bytes are valid UTF-8.
 */
#include "arguments.hpp"

#include "utf8.hpp"

namespace platform {

std::vector<std::optional<std::string>> process_arguments(int argc, char** argv) {
    std::vector<std::optional<std::string>> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (is_valid_utf8(arg)) {
            args.emplace_back(std::move(arg));
        } else {
            // The empty entry holds the argument's place, so later ones keep their index.
            args.emplace_back(std::nullopt);
        }
    }
    return args;
}

}  // namespace platform
