// Allocation failures at every point of starting and running a child: whichever
// allocation fails, no child is left running or unreaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "child_checks.hpp"
#include "fake_child.hpp"
#include "platform/process.hpp"

namespace {

// Allocations on this thread still to succeed before one fails; -1: none fails.
thread_local long allocations_before_failure = -1;

}  // namespace

// For this program, every allocation through new goes through here.
void* operator new(std::size_t size) {
    if (allocations_before_failure == 0) {
        allocations_before_failure = -1;
        throw std::bad_alloc();
    }
    if (allocations_before_failure > 0) {
        --allocations_before_failure;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// What the new above took from malloc goes back to free; the compiler, seeing a
// new expression's pointer reach free once this is inlined, would warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

TEST(AllocationFailure, NoFailedAllocationLeavesAChildBehind) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        // A child that would run for ever if it were lost.
        const auto spec = fake_child({background ? "sleep" : "echo"}, "input");
        bool completed = false;
        for (long allowed = 0; !completed; ++allowed) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            allocations_before_failure = allowed;
            try {
                if (background) {
                    auto process = platform::BackgroundProcess::start(spec);
                    allocations_before_failure = -1;
                    completed = true;
                } else {
                    const auto result = platform::run_process(spec);
                    allocations_before_failure = -1;
                    completed = true;
                    EXPECT_EQ(result.out, "input");
                }
            } catch (...) {
                // The failed allocation, or an error made from it.
            }
            allocations_before_failure = -1;
            ASSERT_TRUE(no_children_left());
        }
    }
}

}  // namespace
