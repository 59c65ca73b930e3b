#pragma once

#include <string>
#include <vector>

namespace zorl {

/// Runs the command line `args` (without the program name) and gives the exit status. Results
/// go to standard error as tokens such as "SENT:<id>"; listings and messages to standard output.
int run(const std::vector<std::string>& args);

} // namespace zorl
