#pragma once
/// How durations are written in reports.

#include <chrono>
#include <string>

#include "options.hpp"
#include "test_record.hpp"

namespace runner {

/// Seconds with exactly `decimals` decimals, correctly rounded ("0.153").
std::string seconds_fixed(std::chrono::nanoseconds duration, int decimals);

/// Seconds in the shortest form that reads back as the same double, without
/// exponent, whole numbers without a fraction ("2", "0.0153").
std::string seconds_shortest(std::chrono::nanoseconds duration);

enum class TimeJudgement { Normal, Warning, Critical };
TimeJudgement judge_time(const TimeOptions& options, TestKind kind, std::chrono::nanoseconds time) noexcept;

}  // namespace runner
