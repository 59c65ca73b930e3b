#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorl {

/// The record a perch keeps in its `info.json`.
struct PerchRecord {
    std::string zorl_id;
    long long pid = 0;
    std::string mode = "listen";
    std::string started; // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string session_id;
    std::string state = "listener"; // "working" marks a worker perch
};

/// The state that marks a worker perch, which a resumed session does not take up.
inline constexpr std::string_view worker_state = "working";

/// `time` in UTC as "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string utc_timestamp(std::chrono::system_clock::time_point time);

/// The record as one line of compact JSON without a line break, keys in their fixed order.
[[nodiscard]] std::string format_record(const PerchRecord& record);

/// Reads a record; nullopt with `problem` set when `text` is not one. `zorl_id`, `session_id`
/// and `state` must be strings; `pid`, `mode` and `started` may be absent.
[[nodiscard]] std::optional<PerchRecord> parse_record(std::string_view text, std::string& problem);

} // namespace zorl
