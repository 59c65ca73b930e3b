/*
 * Turns a perch record into one line of JSON and back, and formats the time stored in it. Writing
 * puts out all six members, while reading accepts them in any order, skips unknown keys and
 * insists on three of them. A failed read returns nullopt with the reason in `problem`, which is
 * left untouched on success.
 */
#include "zorl/perch_record.hpp"

#include "zorl/json.hpp"

#include <charconv>
#include <iomanip>
#include <sstream>

namespace zorl {

std::string utc_timestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past, so a time before 1970 still falls on the right day and leaves
    // a non-negative time of day.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    std::ostringstream out;
    // The fill character stays set, but setw holds only for the next item and so is repeated for
    // each number; March comes out as 03.
    out << std::setfill('0') << std::setw(4) << static_cast<int>(date.year()) << '-' << std::setw(2)
        << static_cast<unsigned>(date.month()) << '-' << std::setw(2) << static_cast<unsigned>(date.day()) << 'T'
        << std::setw(2) << clock.hours().count() << ':' << std::setw(2) << clock.minutes().count() << ':'
        << std::setw(2) << clock.seconds().count() << 'Z';
    return out.str();
}

std::string format_record(const PerchRecord& record)
{
    std::string out = "{\"zorl_id\":" + json::quote(record.zorl_id);
    // The pid is the one member written as a bare number; parse_record refuses it as a string.
    out += ",\"pid\":" + std::to_string(record.pid);
    out += ",\"mode\":" + json::quote(record.mode);
    out += ",\"started\":" + json::quote(record.started);
    out += ",\"session_id\":" + json::quote(record.session_id);
    out += ",\"state\":" + json::quote(record.state);
    out += '}';
    return out;
}

std::optional<PerchRecord> parse_record(std::string_view text, std::string& problem)
{
    const auto members = json::parse_object(text);
    if (!members) {
        problem = "not a JSON object";
        return std::nullopt;
    }
    PerchRecord record;
    bool has_id = false;
    bool has_session = false;
    bool has_state = false;
    for (const auto& [key, value] : *members) {
        const bool is_string = value.kind == json::Kind::String;
        std::string* target = nullptr;
        // Stays null for the optional keys, whose absence is not checked at the end.
        bool* seen = nullptr;
        if (key == "zorl_id") {
            target = &record.zorl_id;
            seen = &has_id;
        } else if (key == "session_id") {
            target = &record.session_id;
            seen = &has_session;
        } else if (key == "state") {
            target = &record.state;
            seen = &has_state;
        } else if (key == "mode") {
            target = &record.mode;
        } else if (key == "started") {
            target = &record.started;
        } else if (key == "pid") {
            const auto& digits = value.text;
            const auto* end = digits.data() + digits.size();
            if (value.kind != json::Kind::Number ||
                std::from_chars(digits.data(), end, record.pid).ptr != end) {
                problem = "\"pid\" is not a whole number";
                return std::nullopt;
            }
            continue;
        } else {
            continue; // later versions may add keys
        }
        if (!is_string) {
            problem = "\"" + key + "\" is not a string";
            return std::nullopt;
        }
        *target = value.text;
        if (seen != nullptr) {
            *seen = true;
        }
    }
    // Presence is tracked with flags, not by looking for empty text: an empty string is accepted,
    // and `state` has a default that would hide a missing key.
    for (const auto& [present, key] : {std::pair{has_id, "zorl_id"}, std::pair{has_session, "session_id"},
                                       std::pair{has_state, "state"}}) {
        if (!present) {
            problem = std::string("\"") + key + "\" is missing";
            return std::nullopt;
        }
    }
    return record;
}

} // namespace zorl
