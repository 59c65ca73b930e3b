#pragma once
/// The runner's settings that hold for the whole process, read before the
/// command line and by failures outside a run.

#include <cstddef>

#include "runner/environment.hpp"
#include "runner/running/backtrace.hpp"

namespace runner {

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

}  // namespace runner
