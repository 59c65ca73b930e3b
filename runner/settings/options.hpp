#pragma once
/// Run settings and the reading of the command line and environment into them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/environment.hpp"
#include "runner/run_options.hpp"
#include "runner/running/process_settings.hpp"

namespace runner {

/// The outcomes of reading a command line.
struct ShowHelp {};
struct OptionError {
    std::string message;  ///< written as "error: <message>"
};
struct FatalSetting {
    std::string message;  ///< written as the main thread's failure report
};
/// `warn_logfile` is set when the deprecation warning of --logfile is due.
struct ParsedOptions {
    RunOptions options;
    bool warn_logfile = false;
};
using CommandLine = std::variant<ParsedOptions, ShowHelp, OptionError, FatalSetting>;

/// Reads the argument list (program name first) and the environment settings
/// consulted while reading it. Pure: writes nothing.
CommandLine read_command_line(const std::vector<std::string>& args, const EnvironmentReader& env);

/// The thread count of a run: the option, else TEST_THREADS, else the processor
/// count (1 when it is 0). A bad TEST_THREADS gives the fatal message.
std::variant<std::size_t, FatalSetting> thread_count(const RunOptions& options,
                                                      const EnvironmentReader& env,
                                                      std::size_t processors);

}  // namespace runner
