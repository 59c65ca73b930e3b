#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

// What the program does once at start before starting children: writes to a
// child that has gone must fail with an error instead of ending the tests.
class ProcessEnvironment : public testing::Environment {
public:
    void SetUp() override { platform::prepare_process_environment(); }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new ProcessEnvironment);

}  // namespace
