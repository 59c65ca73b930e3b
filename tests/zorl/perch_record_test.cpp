// The record reader meets files written by hand or by other versions of the tool.
#include "zorl/perch_record.hpp"

#include <gtest/gtest.h>

namespace {

using zorl::parse_record;

// The formatter is held to one exact text before the parser reads it back, so a change that breaks
// both in the same way still fails here.
TEST(PerchRecord, WrittenRecordReadsBack)
{
    zorl::PerchRecord record{"bird.1", 4242, "listen", "2026-01-01T00:00:00Z", "s\"\\\n\x01\xc3\xa9", "working"};
    const std::string text = zorl::format_record(record);
    EXPECT_EQ(text, "{\"zorl_id\":\"bird.1\",\"pid\":4242,\"mode\":\"listen\",\"started\":\"2026-01-01T00:00:00Z\","
                    "\"session_id\":\"s\\\"\\\\\\n\\u0001\xc3\xa9\",\"state\":\"working\"}");
    std::string problem;
    const auto back = parse_record(text, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->zorl_id, record.zorl_id);
    EXPECT_EQ(back->pid, record.pid);
    EXPECT_EQ(back->session_id, record.session_id);
    EXPECT_EQ(back->state, record.state);
}

TEST(PerchRecord, ToleratesSpacingEscapesAndUnknownKeys)
{
    std::string problem;
    const auto record = parse_record(
        " {\"zorl_id\" : \"b\", \"extra\": {\"n\": [1, 2.5e3, null, true]}, \"session_id\": \"\\u00e9\\ud83d\\ude00\","
        " \"state\": \"listener\"}\n",
        problem);
    ASSERT_TRUE(record) << problem;
    EXPECT_EQ(record->session_id, "\xc3\xa9\xf0\x9f\x98\x80");
    // A missing pid is no failure and reads as 0, unlike a missing id, session or state.
    EXPECT_EQ(record->pid, 0);
}

TEST(PerchRecord, RejectsWhatIsNotARecord)
{
    // Broken syntax gets one common message, whatever the cause. Once the text parses, the message
    // names the key that is missing or has the wrong type.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a JSON object"},
        {"[]", "not a JSON object"},
        {R"({"zorl_id":"a","session_id":"","state":"x"} x)", "not a JSON object"},
        {R"({"zorl_id":"a","session_id":"","state":"x",})", "not a JSON object"},
        {R"({"zorl_id":"a\q","session_id":"","state":"x"})", "not a JSON object"},
        {R"({"zorl_id":"\ud800","session_id":"","state":"x"})", "not a JSON object"},
        {"{\"zorl_id\":\"a\nb\",\"session_id\":\"\",\"state\":\"x\"}", "not a JSON object"},
        {R"({"zorl_id":"a","session_id":"","state":"x","n":01})", "not a JSON object"},
        {"{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", "not a JSON object"},
        {R"({"zorl_id":"a","session_id":""})", "\"state\" is missing"},
        {R"({"session_id":"","state":"x"})", "\"zorl_id\" is missing"},
        {R"({"zorl_id":"a","session_id":null,"state":"x"})", "\"session_id\" is not a string"},
        {R"({"zorl_id":"a","pid":"7","session_id":"","state":"x"})", "\"pid\" is not a whole number"},
        {R"({"zorl_id":"a","pid":1.5,"session_id":"","state":"x"})", "\"pid\" is not a whole number"},
    };
    for (const auto& [text, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(parse_record(text, problem)) << text;
        EXPECT_EQ(problem, expected) << text;
    }
}

// Fractions of a second are cut off, not rounded: 999 ms after 23:59:59 must not turn into the
// next day.
TEST(PerchRecord, TimestampIsUtcCalendarTime)
{
    using namespace std::chrono;
    EXPECT_EQ(zorl::utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // 2024-02-29T23:59:59Z, a leap day, and a time before the epoch.
    EXPECT_EQ(zorl::utc_timestamp(system_clock::time_point{seconds{1709251199}} + milliseconds{999}),
              "2024-02-29T23:59:59Z");
    // The day has to be rounded down: -1 s is day -1 plus 86399 s. Division that truncates towards
    // zero would give day 0 and a negative time.
    EXPECT_EQ(zorl::utc_timestamp(system_clock::time_point{seconds{-1}}), "1969-12-31T23:59:59Z");
}

} // namespace
