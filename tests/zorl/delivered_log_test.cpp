// The log of printed message ids stays short and survives a damaged file.
#include "zorl/delivered_log.hpp"
#include "zorl/message.hpp"

#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;

class DeliveredLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards holds the name of the new directory.
        std::string pattern = (fs::temp_directory_path() / "zorl-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::ostringstream warnings_;
};

TEST_F(DeliveredLogFile, KeepsTheNewestIdsWithinItsLimit)
{
    const zorl::DeliveredLog log(dir_ / "delivered");
    std::vector<std::string> ids;
    for (int i = 0; i < 2500; ++i) {
        ids.push_back(zorl::new_message_id());
        log.add(ids.back(), warnings_);
    }
    EXPECT_FALSE(log.contains(ids.front(), warnings_));
    // Indices 1500 to 2499, the newest 1000, must all be found, while the very first id must be
    // gone.
    for (std::size_t i = ids.size() - 1000; i < ids.size(); ++i) {
        EXPECT_TRUE(log.contains(ids[i], warnings_)) << i;
    }
    // An id of 32 characters and its newline take 33 bytes. All 2500 would need 82500 bytes, above
    // the 66000 allowed, so the log must have been shortened along the way.
    EXPECT_LE(fs::file_size(dir_ / "delivered"), 2000u * 33);
    EXPECT_EQ(warnings_.str(), "");
}

TEST_F(DeliveredLogFile, StartsOverFromADamagedFile)
{
    const std::string old_id(32, 'a');
    zorl_test::write_file(dir_ / "delivered", old_id + "\npartial lin");
    const zorl::DeliveredLog log(dir_ / "delivered");
    const std::string id = zorl::new_message_id();
    log.add(id, warnings_);
    EXPECT_TRUE(log.contains(id, warnings_));
    // The intact old id goes along with the cut-off line, and no warning is given.
    EXPECT_EQ(zorl_test::read_file(dir_ / "delivered"), id + "\n");
    EXPECT_EQ(warnings_.str(), "");
}

} // namespace
