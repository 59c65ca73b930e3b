/*
 * Records a test's steps through a pointer in the calling thread's record. The scope sets that
 * pointer to a vector owned elsewhere, which must outlive the scope; while it is null, nothing is
 * recorded and the count is 0.
 */
#include "runner/running/process_steps.hpp"

#include <utility>

#include "runner/running/running_test.hpp"

namespace runner {

std::string ending_text(const ProcessStep& step) {
    constexpr std::string_view none = "none: ";
    if (step.exit_code) {
        return "exit code " + step.ending;
    }
    if (step.ending.starts_with(none)) {
        // "none: killed" becomes "no exit code: killed".
        return "no exit code: " + step.ending.substr(none.size());
    }
    return step.ending;
}

bool process_steps_wanted() noexcept { return running_test().steps != nullptr; }

std::size_t process_steps_so_far() noexcept {
    const auto* steps = running_test().steps;
    return steps != nullptr ? steps->size() : 0;
}

void record_process_step(ProcessStep step) {
    if (auto* steps = running_test().steps) {
        steps->push_back(std::move(step));
    }
}

// The former pointer is kept and put back by the destructor, so scopes on one thread may nest.
ProcessStepScope::ProcessStepScope(std::vector<ProcessStep>* steps) noexcept
    : previous_(std::exchange(running_test().steps, steps)) {}

ProcessStepScope::~ProcessStepScope() { running_test().steps = previous_; }

}  // namespace runner
