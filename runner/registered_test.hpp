#pragma once
/// What the runner knows of a test: a constant record handed over by the
/// program that registers the tests.

#include <cstddef>

namespace runner {

enum class TestKind { Unit, Integration, DocExample, Unknown };

/// Whether a test passes only by failing.
struct ExpectedFailure {
    enum class Mode { None, Expected, ExpectedWithText };
    Mode mode = Mode::None;
    const char* text = nullptr;  ///< with ExpectedWithText: what the failure message must contain
};

/// A test body returns to pass and raises a TestFailure (see failure.hpp) to fail.
using TestBody = void (*)();

struct TestRecord {
    const char* name;
    bool ignored = false;
    const char* ignore_reason = nullptr;  ///< null when there is none
    const char* source_file = "";
    std::size_t start_line = 0;
    std::size_t start_col = 0;
    std::size_t end_line = 0;
    std::size_t end_col = 0;
    ExpectedFailure expected_failure{};
    bool compile_fail = false;
    bool no_run = false;
    TestKind kind = TestKind::Unknown;
    TestBody body = nullptr;
    bool is_benchmark = false;  ///< a benchmark body rather than a test body
};

}  // namespace runner
