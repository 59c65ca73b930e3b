#pragma once
/// The process's command line as text.

#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The arguments, program name first, each as UTF-8 text; an argument that
/// cannot be represented as text is std::nullopt. `argc` and `argv` are those
/// of main (Windows reads the wide command line instead).
std::vector<std::optional<std::string>> process_arguments(int argc, char** argv);

}  // namespace platform
