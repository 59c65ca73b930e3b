#include "runner/text/time_text.hpp"

#include <array>
#include <charconv>

namespace runner {

namespace {
double as_seconds(std::chrono::nanoseconds duration) {
    const auto count = duration.count();
    const auto whole = count / 1'000'000'000;
    const auto nanos = count % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

template <typename... Format>
std::string format_double(double value, Format... format) {
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
    if (error != std::errc{}) {
        return "?";
    }
    return {buffer.data(), end};
}
}  // namespace

std::string seconds_fixed(std::chrono::nanoseconds duration, int decimals) {
    return format_double(as_seconds(duration), std::chars_format::fixed, decimals);
}

std::string seconds_shortest(std::chrono::nanoseconds duration) {
    return format_double(as_seconds(duration), std::chars_format::fixed);
}

TimeJudgement judge_time(const TimeOptions& options, TestKind kind, std::chrono::nanoseconds time) noexcept {
    TimeThresholds thresholds{std::chrono::seconds(60), std::chrono::seconds(120)};
    switch (kind) {
    case TestKind::Unit:
        thresholds = options.unit;
        break;
    case TestKind::Integration:
        thresholds = options.integration;
        break;
    case TestKind::DocExample:
        thresholds = options.doc_example;
        break;
    case TestKind::Unknown:
        break;
    }
    if (time >= thresholds.critical) {
        return TimeJudgement::Critical;
    }
    if (time >= thresholds.warn) {
        return TimeJudgement::Warning;
    }
    return TimeJudgement::Normal;
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(moment - day)};
    const auto two = [](long long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    return std::to_string(static_cast<int>(date.year())) + "-" + two(static_cast<unsigned>(date.month())) + "-" +
           two(static_cast<unsigned>(date.day())) + " " + two(time.hours().count()) + ":" +
           two(time.minutes().count()) + ":" + two(time.seconds().count()) + " UTC";
}

}  // namespace runner
