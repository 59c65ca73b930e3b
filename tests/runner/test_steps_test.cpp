// The steps a test body records reach its result, and its failure says which
// of them came before it.
#include <gtest/gtest.h>

#include <string>

#include "runner/running/failure.hpp"
#include "runner/running/process_steps.hpp"
#include "runner/running/run_body.hpp"

namespace {

runner::ProcessStep step(std::string command) {
    runner::ProcessStep made;
    made.command = std::move(command);
    return made;
}

// Records a step when it goes, as a clean-up does while a failure unwinds.
struct CleanUp {
    ~CleanUp() { runner::record_process_step(step("clean-up")); }
};

void fails_after_two_steps() {
    const CleanUp clean_up;
    runner::record_process_step(step("first"));
    runner::record_process_step(step("checked"));
    runner::fail("checked run failed", {"tests/a.cpp", 7, 3});
}

void passes_with_a_step() { runner::record_process_step(step("only")); }

runner::FinishedTest run(runner::TestBody body, bool keep_steps) {
    runner::TestRecord record{"steps"};
    record.body = body;
    runner::RunOptions options;
    runner::FailureContext failures(runner::Backtrace::Note, nullptr);
    auto result = runner::run_test_body(record, options, failures, keep_steps);
    result.record = nullptr;  // the record goes with this function
    return result;
}

TEST(TestSteps, AFailureShowsTheLastStepBeforeItNotTheCleanUpAfter) {
    const auto result = run(fails_after_two_steps, true);
    ASSERT_EQ(result.steps.size(), 3u);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->steps_before, 2u);
    EXPECT_EQ(result.failure->message, "checked run failed");
    ASSERT_NE(runner::failing_step(result), nullptr);
    EXPECT_EQ(runner::failing_step(result)->command, "checked");
}

TEST(TestSteps, APassedTestShowsItsLastStepAndNoneAreKeptUnlessAsked) {
    const auto kept = run(passes_with_a_step, true);
    EXPECT_FALSE(kept.failure);
    ASSERT_NE(runner::failing_step(kept), nullptr);
    EXPECT_EQ(runner::failing_step(kept)->command, "only");
    const auto not_kept = run(passes_with_a_step, false);
    EXPECT_TRUE(not_kept.steps.empty());
    EXPECT_EQ(runner::failing_step(not_kept), nullptr);
}

}  // namespace
