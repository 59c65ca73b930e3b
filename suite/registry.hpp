#pragma once
/// The suite's tests, in ascending byte order of their names.
///
/// A test is a function in suite/tests/native_zorl.cpp, registered by the line
/// directly above its definition:
///
///     SUITE_TEST(native_name);
///     void native_name() {
///
/// The build reads these lines (registered_tests.cmake) into the registry, each
/// with the position of its name; nothing else names a test or counts them.

#include <vector>

#include "runner/test_record.hpp"

/// Declares the test body that the next line defines.
#define SUITE_TEST(name) void name()

namespace suite {

const std::vector<runner::TestRecord>& registry();

}  // namespace suite
