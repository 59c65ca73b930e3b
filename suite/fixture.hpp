#pragma once
/// What a test body uses: its test home (test_home.hpp), tool runs
/// (tool_run.hpp) and checks (checks.hpp). Each call that can fail takes the
/// position of its call, where a failure is reported (failure_point.hpp): the
/// test source's line and column.

#include "suite/checks.hpp"      // IWYU pragma: export
#include "suite/test_home.hpp"   // IWYU pragma: export
#include "suite/tool_run.hpp"    // IWYU pragma: export
