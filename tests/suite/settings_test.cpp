// The reader of the suite's settings, from a table of environments: what each
// setting accepts, and the message for what it refuses. That a refused value
// stops the suite before any test, and only when a run starts, is shown end to
// end in suite_run_test.cpp, keep_homes_test.cpp and tool_setting_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "scratch_directory.hpp"
#include "suite/settings.hpp"
#include "tests/system_expectations.hpp"

namespace {

// Variables mapped to their text; std::nullopt: set, but not Unicode text.
using Environment = std::map<std::string, std::optional<std::string>>;

// Takes the place of the process's environment, so no test changes real variables. A name missing
// from the map comes back as a default EnvironmentValue, which is unset; a mapped nullopt goes
// through set_to, which keeps "set, but not text" apart from "unset".
std::variant<suite::Settings, suite::SettingError> read(const Environment& environment) {
    return suite::read_settings([&environment](const std::string& name) {
        const auto found = environment.find(name);
        return found == environment.end() ? suite::EnvironmentValue{}
                                          : suite::EnvironmentValue::set_to(found->second);
    });
}

// An unexpected error becomes a test failure with its message; the default Settings returned then
// let the calling test go on to its other cases.
suite::Settings settings_of(const Environment& environment) {
    auto read_back = read(environment);
    if (const auto* error = std::get_if<suite::SettingError>(&read_back)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<suite::Settings>(read_back);
}

// The fixed text for success lets one table hold accepted environments beside refused ones. An
// error must also name suite/settings.cpp as its place.
std::string error_of(const Environment& environment) {
    const auto read_back = read(environment);
    const auto* error = std::get_if<suite::SettingError>(&read_back);
    if (error == nullptr) {
        return "(no error)";
    }
    EXPECT_EQ(error->where.file, "suite/settings.cpp");
    return error->message;
}

// These are the ends of the messages; in front come the variable's name and either its value in
// backquotes or, for nullopt, that it is not valid Unicode text.
const std::string seconds = "should be a positive whole number of seconds.";
const std::string bytes = "should be a positive whole number of bytes, optionally followed by K, M or G.";
const std::string keep = "should be `failed`, `all` or `never`.";

TEST(Settings, UnsetVariablesGiveTheDefaults) {
    const auto settings = settings_of({});
    EXPECT_EQ(settings.tool_timeout_seconds, 300u);
    EXPECT_EQ(settings.tool_time_limit, std::chrono::seconds(300));
    // 128 << 20 is 134217728 bytes, and the excerpt's 32 << 10 is 32768.
    EXPECT_EQ(settings.tool_output_limit, std::uint64_t{128} << 20);
    EXPECT_EQ(settings.tool_output_excerpt, std::uint64_t{32} << 10);
    EXPECT_EQ(settings.tool, std::nullopt);
    EXPECT_EQ(settings.keep_homes, suite::KeepHomes::Never);
}

TEST(Settings, ToolTimeoutTakesAnyPositiveWholeNumberOfSeconds) {
    // One plus sign and leading zeros are accepted. 18446744073709551615 is 2^64 - 1, the largest
    // number the field can hold.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"1", 1}, {"+30", 30}, {"0007", 7}, {"18446744073709551615", 18446744073709551615u}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL_TIMEOUT", value}}).tool_timeout_seconds, expected) << value;
    }
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL_TIMEOUT", "30"}}).tool_time_limit, std::chrono::seconds(30));
    // Some 31 years and more: no limit at all.
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL_TIMEOUT", "999999999"}}).tool_time_limit,
              std::chrono::seconds(999999999));
    // 999999999 is still a real limit; one second more gives no_time_limit in place of a duration.
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL_TIMEOUT", "1000000000"}}).tool_time_limit, platform::no_time_limit);
}

TEST(Settings, ByteCountsTakeAPositiveWholeNumberWithAnOptionalUnit) {
    // The units are powers of 1024: 007K is 7 * 1024 = 7168. A number without a unit may go up to
    // 2^64 - 1.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"1", 1},
        {"+40", 40},
        {"007K", 7u << 10},
        {"3M", 3u << 20},
        {"2G", std::uint64_t{2} << 30},
        {"16383G", std::uint64_t{16383} << 30},
        {"18446744073709551615", 18446744073709551615u}};
    for (const auto& [value, expected] : cases) {
        const auto settings =
            settings_of({{"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", value}, {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", value}});
        EXPECT_EQ(settings.tool_output_limit, expected) << value;
        EXPECT_EQ(settings.tool_output_excerpt, expected) << value;
    }
}

TEST(Settings, ToolAndKeepHomesTakeTheirValuesAsWritten) {
    // Each system needs a path that is absolute by its own rules. In the second one the backslash
    // is an ordinary character of a file name and has to come back unchanged.
    const std::string tool = system_expectations::windows ? "C:\\zorl\\zorl.exe" : "/opt/zorl/bin/zorl\\x";
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL", tool}}).tool, tool);
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_KEEP_HOMES", "never"}}).keep_homes, suite::KeepHomes::Never);
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_KEEP_HOMES", "failed"}}).keep_homes, suite::KeepHomes::Failed);
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_KEEP_HOMES", "all"}}).keep_homes, suite::KeepHomes::All);
}

TEST(Settings, AnUnusableValueIsAnErrorThatNamesTheVariableTheValueAndWhatItShouldBe) {
    std::vector<std::pair<Environment, std::string>> cases;
    // 0 and +0 are not positive, blanks are not trimmed, a second plus sign is refused, and
    // 18446744073709551616 is 2^64, one more than fits. There is no nullopt case for this
    // variable, as the timeout then counts as unset.
    for (const std::string value :
         {"", "abc", "0", "+0", "-1", "1.5", " 1", "1 ", "++1", "18446744073709551616", "99999999999999999999999"}) {
        cases.push_back({{{"NATIVE_ZORL_TOOL_TIMEOUT", value}},
                         "NATIVE_ZORL_TOOL_TIMEOUT is `" + value + "`, " + seconds});
    }
    for (const std::string variable : {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT"}) {
        // 17179869184G fits as a number but not once its unit is applied: 2^34 * 2^30 is 2^64. A
        // small k, KB, a blank before the unit and a unit without a number are refused too.
        for (const std::string value : {"", "abc", "0", "0K", "+0M", "-1", "1.5", "1k", "1KB", "1 K", "K", "++1",
                                        "18446744073709551616", "17179869184G"}) {
            cases.push_back({{{variable, value}}, variable + " is `" + value + "`, " + bytes});
        }
        cases.push_back({{{variable, std::nullopt}}, variable + " is not valid Unicode text, " + bytes});
    }
    // The list holds on both kinds of system: on Windows \zorl.exe lacks a drive and C:zorl.exe
    // depends on the drive's current folder, and elsewhere both are plain relative names.
    for (const std::string value : {"", "zorl", "bin/zorl", "bin\\zorl.exe", "\\zorl.exe", "C:zorl.exe"}) {
        cases.push_back({{{"NATIVE_ZORL_TOOL", value}},
                         "NATIVE_ZORL_TOOL is `" + value + "`, should be an absolute path."});
    }
    cases.push_back({{{"NATIVE_ZORL_TOOL", std::nullopt}},
                     "NATIVE_ZORL_TOOL is not valid Unicode text, should be an absolute path."});
    // Only the exact words count; other capitals, blanks around a word and lists are refused.
    for (const std::string value : {"", "yes", "Failed", "ALL", " all", "never ", "failed,all", "0"}) {
        cases.push_back({{{"NATIVE_ZORL_KEEP_HOMES", value}}, "NATIVE_ZORL_KEEP_HOMES is `" + value + "`, " + keep});
    }
    cases.push_back({{{"NATIVE_ZORL_KEEP_HOMES", std::nullopt}},
                     "NATIVE_ZORL_KEEP_HOMES is not valid Unicode text, " + keep});
    // Each environment sets a single variable, so the message cannot come from another setting.
    for (const auto& [environment, message] : cases) {
        EXPECT_EQ(error_of(environment), message);
    }
}

TEST(Settings, TheFirstUnusableSettingInReadingOrderIsTheError) {
    const Environment all_bad = {{"NATIVE_ZORL_TOOL_TIMEOUT", "0"},
                                 {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "0"},
                                 {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", "0"},
                                 {"NATIVE_ZORL_TOOL", "zorl"},
                                 {"NATIVE_ZORL_KEEP_HOMES", "yes"}};
    EXPECT_EQ(error_of(all_bad), "NATIVE_ZORL_TOOL_TIMEOUT is `0`, " + seconds);
    // Taking away settings that are read earlier brings up the error of the next bad one: first
    // the excerpt, then the tool. NATIVE_ZORL_KEEP_HOMES stays bad to the end, so the last check
    // shows that the tool is read before it.
    Environment later = all_bad;
    later.erase("NATIVE_ZORL_TOOL_TIMEOUT");
    later.erase("NATIVE_ZORL_TOOL_OUTPUT_LIMIT");
    EXPECT_EQ(error_of(later), "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT is `0`, " + bytes);
    later.erase("NATIVE_ZORL_TOOL_OUTPUT_EXCERPT");
    EXPECT_EQ(error_of(later), "NATIVE_ZORL_TOOL is `zorl`, should be an absolute path.");
}

TEST(Settings, BuildSystemFoldersThatExistMustBeFolders) {
    const ScratchDirectory scratch;
    const auto folder = scratch.path().string();
    const auto file = (scratch.path() / "file").string();
    const auto missing = (scratch.path() / "missing").string();
    // The temporary stream closes at the end of the statement, so a plain file stands at this path
    // before the table is read.
    std::ofstream(file) << "x";
    // TEST_TMPDIR has to exist already, while TEST_UNDECLARED_OUTPUTS_DIR may be missing; a plain
    // file is refused for both, with different words.
    const std::pair<Environment, std::string> cases[] = {
        {{{"TEST_TMPDIR", folder}, {"TEST_UNDECLARED_OUTPUTS_DIR", folder}}, "(no error)"},
        // Made as the run starts.
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", missing}}, "(no error)"},
        {{{"TEST_TMPDIR", missing}}, "TEST_TMPDIR is `" + missing + "`, should be an existing directory."},
        {{{"TEST_TMPDIR", file}}, "TEST_TMPDIR is `" + file + "`, should be an existing directory."},
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", file}}, "TEST_UNDECLARED_OUTPUTS_DIR is `" + file + "`, should be a directory."},
        {{{"TEST_TMPDIR", std::nullopt}}, "TEST_TMPDIR is not valid Unicode text, should be an existing directory."},
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", std::nullopt}},
         "TEST_UNDECLARED_OUTPUTS_DIR is not valid Unicode text, should be a directory."},
    };
    for (const auto& [environment, message] : cases) {
        EXPECT_EQ(error_of(environment), message);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));  // the reader makes nothing
}

// A time limit that is not text is taken as unset, as it always has been.
TEST(Settings, AToolTimeoutThatIsNotTextIsTakenAsUnset) {
    // 300 is the default of an unset variable; for the tool, the byte counts and the kept homes
    // nullopt is an error instead.
    EXPECT_EQ(settings_of({{"NATIVE_ZORL_TOOL_TIMEOUT", std::nullopt}}).tool_timeout_seconds, 300u);
}

TEST(Settings, ByteCountsAreShownInTheLargestUnitThatDividesThem) {
    // A unit is used only when it divides the count with nothing left over: 3 << 19 is 1572864,
    // one and a half MiB, so it is shown as 1536 KiB, and 1025 stays in bytes. A count of one
    // takes the singular.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {1, "1 byte"},           {100, "100 bytes"},     {1025, "1025 bytes"},
        {64u << 10, "64 KiB"},   {128u << 20, "128 MiB"}, {std::uint64_t{2} << 30, "2 GiB"},
        {3u << 19, "1536 KiB"}};
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(suite::byte_count_text(count), text) << count;
    }
}

}  // namespace
