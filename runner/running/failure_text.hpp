#pragma once
/// What the reports that CI shows say of a failed test: the text of its
/// failure and where it failed.

#include <string_view>

#include "runner/running/outcome.hpp"
#include "runner/running/source_position.hpp"

namespace runner {

/// The failure's own text: the outcome's note when the outcome has one (a
/// test that should have failed, a failure of the wrong text), else the
/// message the body failed with, else the outcome in words. Valid while
/// `result` lives.
std::string_view failure_text(const FinishedTest& result) noexcept;

/// Where the body failed, else where the test is defined.
SourcePosition failure_position(const FinishedTest& result) noexcept;

}  // namespace runner
