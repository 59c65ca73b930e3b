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

#include "runner/command_line/backtrace.hpp"
#include "runner/command_line/environment.hpp"

namespace runner {

enum class ColourChoice { Auto, Always, Never };
enum class IgnoredMode { Normal, Include, Only };

struct TimeThresholds {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeOptions {
    bool enforce = false;
    TimeThresholds unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThresholds integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThresholds doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
};

struct RunOptions {
    bool list_only = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::Normal;
    bool run_tests = true;
    bool run_benchmarks = false;
    bool exclude_should_panic = false;
    bool fail_fast = false;
    std::optional<std::string> logfile;
    bool capture = true;
    bool show_output = false;
    ColourChoice colour = ColourChoice::Auto;
    /// The name of a row of the report-format table (report_formats.hpp),
    /// whose text lives as long as the program.
    std::string_view format = "pretty";
    /// Absent: settled when the run starts from TEST_THREADS, else the processor count.
    std::optional<std::size_t> test_threads;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<TimeOptions> time;
};

/// The runner's settings for the whole process, whatever the command line says:
/// read once from the environment before it, and never refused (an unusable
/// value gives the default).
struct ProcessSettings {
    /// BACKTRACE: absent or "0" the note, "full" a full trace, else a short one.
    Backtrace backtrace = Backtrace::Note;
    /// MIN_STACK: a decimal byte count (optional leading "+"), at least
    /// minimum_test_stack_size; 2 MiB when absent or not a number.
    std::size_t test_stack_size = default_test_stack_size;

    static constexpr std::size_t default_test_stack_size = 2 * 1024 * 1024;
    /// A smaller MIN_STACK is raised to this, so that a test thread never runs
    /// out of stack: the suite's test threads were measured to need some 24 KiB,
    /// with and without sanitizers, failure reports and stack traces included.
    static constexpr std::size_t minimum_test_stack_size = 256 * 1024;
};

/// Reads MIN_STACK and BACKTRACE. Pure.
ProcessSettings read_process_settings(const EnvironmentReader& env);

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
