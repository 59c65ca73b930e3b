/*
 * Turns durations and moments into report text and grades test times against thresholds. The
 * `seconds_` functions go through a double and `to_chars`, which ignores the locale, while
 * `duration_text` stays in integers so that its rounding and choice of unit agree. Both UTC forms
 * share `utc_text` and differ only in separator and suffix.
 */
#include "runner/text/time_text.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace runner {

namespace {
// Splitting first keeps both parts exact as doubles; a nanosecond count above 2^53, about 104
// days, might not convert exactly in one piece. Both parts carry the sign, so -1.5 s becomes -1
// plus -0.5.
double as_seconds(std::chrono::nanoseconds duration) {
    const auto count = duration.count();
    const auto whole = count / 1'000'000'000;
    const auto nanos = count % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

// `format` is passed on to `to_chars`: a style alone gives the shortest form that reads back, a
// style with a precision gives that many decimals. A result too long for the buffer becomes "?".
template <typename... Format>
std::string format_double(double value, Format... format) {
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
    if (error != std::errc{}) {
        return "?";
    }
    return {buffer.data(), end};
}

// `nanos` as a count of `step`s, halves rounded up.
long long rounded(long long nanos, long long step) { return (nanos + step / 2) / step; }

// A count of 10^-decimals units written with its decimal point: (125, 2) is "1.25".
std::string with_point(long long count, int decimals) {
    // Needs a count of at least 0 and at least one decimal. The fraction loses its leading zeros
    // as a number and gets them back as padding: (105, 2) leaves 5, which becomes "05" in "1.05".
    long long scale = 1;
    for (int at = 0; at < decimals; ++at) {
        scale *= 10;
    }
    const std::string fraction = std::to_string(count % scale);
    return std::to_string(count / scale) + "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') +
           fraction;
}

// A moment in UTC to the second, the date and the time joined by `between`
// and followed by `zone`.
std::string utc_text(std::chrono::system_clock::time_point moment, std::string_view between, std::string_view zone) {
    using namespace std::chrono;
    // `floor` rounds towards the past, where a plain cast would round towards 1970. One second
    // before 1970 thus falls on 1969-12-31 at 23:59:59, and the time of day is never negative.
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(moment - day)};
    const auto padded = [](long long value, std::size_t width) {
        std::string text = std::to_string(value);
        return text.size() < width ? std::string(width - text.size(), '0') + text : text;
    };
    std::string text = padded(static_cast<int>(date.year()), 4) + "-" +
                       padded(static_cast<unsigned>(date.month()), 2) + "-" +
                       padded(static_cast<unsigned>(date.day()), 2);
    text += between;
    text += padded(time.hours().count(), 2) + ":" + padded(time.minutes().count(), 2) + ":" +
            padded(time.seconds().count(), 2);
    text += zone;
    return text;
}
}  // namespace

std::string seconds_fixed(std::chrono::nanoseconds duration, int decimals) {
    return format_double(as_seconds(duration), std::chars_format::fixed, decimals);
}

std::string seconds_shortest(std::chrono::nanoseconds duration) {
    return format_double(as_seconds(duration), std::chars_format::fixed);
}

TimeJudgement judge_time(const TimeOptions& options, TestKind kind, std::chrono::nanoseconds time) noexcept {
    // These limits stay in force for `TestKind::Unknown`; the other cases overwrite them.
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
    // Critical is tested first because a time that reaches it normally reaches the warning limit
    // too. Both limits are inclusive: an unknown kind at exactly 60 s is a warning, at 120 s
    // critical.
    if (time >= thresholds.critical) {
        return TimeJudgement::Critical;
    }
    if (time >= thresholds.warn) {
        return TimeJudgement::Warning;
    }
    return TimeJudgement::Normal;
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) { return utc_text(moment, " ", " UTC"); }

std::string utc_timestamp(std::chrono::system_clock::time_point moment) { return utc_text(moment, "T", "Z"); }

std::string duration_text(std::chrono::nanoseconds duration) {
    // Negative durations read as zero, which also keeps `rounded` and `with_point` within their
    // range.
    const long long nanos = duration.count() < 0 ? 0 : duration.count();
    // The unit is chosen on the rounded value, so that 999.96 ms reads 1.00 s.
    const long long micros = rounded(nanos, 1'000);
    if (micros < 1000) {
        return std::to_string(micros) + " \xC2\xB5s";
    }
    // Rounded afresh from `nanos`, not from `micros`, so that errors do not add up. 999.6 µs
    // rounds to 1000 µs above, comes here as 10 tenths and reads "1.0 ms".
    const long long tenths_of_ms = rounded(nanos, 100'000);
    if (tenths_of_ms < 10'000) {
        // Below 100 ms one decimal is kept: 12,345,678 ns is 123 tenths and reads "12.3 ms".
        return (tenths_of_ms < 1000 ? with_point(tenths_of_ms, 1) : std::to_string(tenths_of_ms / 10)) + " ms";
    }
    return with_point(rounded(nanos, 10'000'000), 2) + " s";
}

}  // namespace runner
