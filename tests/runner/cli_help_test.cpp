// The help text, compared whole.
#include <gtest/gtest.h>

#include "cli_expected_help.hpp"
#include "runner/settings/help.hpp"

namespace {

TEST(HelpText, WholeText) {
    // The names differ in separators, spaces and length, and the streamed program tells which one
    // gave a mismatch.
    for (const std::string_view program : {"native_zorl", "./build/bin/native_zorl", "...", "C:\\x y\\n.exe", ""}) {
        EXPECT_EQ(runner::help_text(program), cli_test::expected_help_for(program)) << program;
    }
}

}  // namespace
