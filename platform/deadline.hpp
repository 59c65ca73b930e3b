#pragma once
// Deadlines of child-process runs, on the monotonic clock. Private to the
// process files.

#include <algorithm>
#include <chrono>
#include <optional>

namespace platform {

using Clock = std::chrono::steady_clock;
// Absent: no deadline.
using Deadline = std::optional<Clock::time_point>;

// Absent when the limit reaches past the clock's range (no_time_limit does).
inline Deadline deadline_after(std::chrono::milliseconds limit) {
    const auto now = Clock::now();
    if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return std::nullopt;
    }
    return now + limit;
}

inline Deadline earliest(const Deadline& a, const Deadline& b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

inline bool deadline_passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Whole milliseconds left until the deadline, zero once it passed; rounded up,
// so that a wait of that long never wakes before the deadline.
inline long long milliseconds_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

}  // namespace platform
