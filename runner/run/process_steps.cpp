/*
 * Gathers a thread's process steps into a list lent by its current scope, and words how a step
 * ended.
 */
#include "runner/run/process_steps.hpp"

#include <utility>

namespace runner {

namespace {
// Borrowed, so the list must outlive its scope; while this is null, recorded steps are dropped.
thread_local std::vector<ProcessStep>* thread_steps = nullptr;
}  // namespace

std::string size_in_bytes(std::uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::string ending_text(const ProcessStep& step) {
    constexpr std::string_view none = "none: ";
    if (step.exit_code) {
        return "exit code " + step.ending;
    }
    // For example, "none: killed" becomes "no exit code: killed".
    if (step.ending.starts_with(none)) {
        return "no exit code: " + step.ending.substr(none.size());
    }
    return step.ending;
}

bool process_steps_wanted() noexcept { return thread_steps != nullptr; }

std::size_t process_steps_so_far() noexcept { return thread_steps != nullptr ? thread_steps->size() : 0; }

void record_process_step(ProcessStep step) {
    if (thread_steps != nullptr) {
        thread_steps->push_back(std::move(step));
    }
}

ProcessStepScope::ProcessStepScope(std::vector<ProcessStep>* steps) noexcept : previous_(thread_steps) {
    thread_steps = steps;
}

// Nested scopes must end innermost first, on the thread that opened them, to bring back the right
// list.
ProcessStepScope::~ProcessStepScope() { thread_steps = previous_; }

}  // namespace runner
