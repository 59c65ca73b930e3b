#pragma once
/// What a run is asked to do: the options read from the command line and the
/// environment (settings/options.hpp reads them), as every part of the runner
/// sees them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace runner
