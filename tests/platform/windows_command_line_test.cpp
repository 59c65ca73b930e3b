// The quoting of one argument on a Windows command line, as the C runtime
// splits it back: both the process layer and replay.cmd write it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/windows_command_line.hpp"

namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitAndEscapesBackslashesOnlyBeforeAQuote) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"tab\there", "\"tab\there\""},
        {"q\"x", R"("q\"x")"},
        {R"(a\b)", R"(a\b)"},
        {R"(a\\ b)", R"("a\\ b")"},
        {R"(back\"slash\)", R"("back\\\"slash\\")"},
        {"caf\xC3\xA9 \"", "\"caf\xC3\xA9 \\\"\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(platform::windows_quoted_argument(argument), quoted) << argument;
    }
}

}  // namespace
