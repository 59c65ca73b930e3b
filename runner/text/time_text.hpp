#pragma once
/// How durations are written in reports.

#include <chrono>
#include <string>

#include "runner/registered_test.hpp"
#include "runner/run_options.hpp"

namespace runner {

/// Seconds with exactly `decimals` decimals, correctly rounded ("0.153").
std::string seconds_fixed(std::chrono::nanoseconds duration, int decimals);

/// A moment as "2026-12-18 06:47:28 UTC": whole seconds, in UTC.
std::string utc_time_text(std::chrono::system_clock::time_point moment);

/// A moment as ISO 8601 in UTC, to the second: "2026-12-18T06:47:28Z".
std::string utc_timestamp(std::chrono::system_clock::time_point moment);

/// A duration as a reader compares them at a glance: three significant digits
/// at most, in the unit that suits it: "850 µs", "12.3 ms", "1.25 s".
std::string duration_text(std::chrono::nanoseconds duration);

/// Seconds in the shortest form that reads back as the same double, without
/// exponent, whole numbers without a fraction ("2", "0.0153").
std::string seconds_shortest(std::chrono::nanoseconds duration);

enum class TimeJudgement { Normal, Warning, Critical };
TimeJudgement judge_time(const TimeOptions& options, TestKind kind, std::chrono::nanoseconds time) noexcept;

}  // namespace runner
