// The reproducible run order. The expected hashes and orders were computed
// independently of this code: by a separate SipHash written from the
// algorithm's description (checked against the published SipHash-2-4 vectors)
// and cross-checked with another SipHash-1-3 implementation.
#include <gtest/gtest.h>

#include "cli_test_names.hpp"
#include "runner/selection.hpp"
#include "runner/shuffle.hpp"

namespace {

using cli_test::names_at;
using cli_test::names_of;

TEST(SipHash13, ZeroKeyVectors) {
    std::string counting;
    for (int i = 0; i < 64; ++i) counting.push_back(static_cast<char>(i));
    const std::vector<std::pair<std::string, std::uint64_t>> vectors{
        {"", 0xd1fba762150c532cULL},
        {"a", 0x407448d2b89b1813ULL},
        {"abcdefg", 0x6db12aae9070f506ULL},      // one short of a block
        {"abcdefgh", 0x3f7b849c0b8e35eaULL},     // exactly one block
        {"native_deliver", 0xbef1afb3b0341891ULL},
        {counting, 0x75e05fd5bbc870c6ULL},       // bytes 00..3f
    };
    for (const auto& [bytes, hash] : vectors) EXPECT_EQ(runner::siphash13(bytes), hash) << bytes.size() << " bytes";
}

TEST(ShuffleTests, FixedOrdersOfTheSuite) {
    const std::vector<std::pair<std::uint64_t, std::vector<int>>> cases{
        {0, {14, 20, 19, 21, 6, 9, 3, 2, 13, 18, 17, 8, 12, 10, 7, 11, 16, 1, 4, 15, 5}},
        {7, {18, 14, 6, 12, 20, 17, 9, 16, 8, 15, 7, 5, 2, 13, 11, 19, 4, 3, 1, 10, 21}},
        {12345, {5, 6, 17, 12, 15, 16, 7, 2, 18, 9, 20, 21, 3, 11, 10, 4, 1, 13, 19, 8, 14}},
        {18446744073709551615ULL, {16, 14, 3, 2, 15, 11, 5, 1, 13, 18, 8, 6, 19, 17, 21, 4, 9, 12, 7, 20, 10}},
    };
    for (const auto& [seed, positions] : cases) {
        auto tests = cli_test::suite_records();
        runner::shuffle_tests(tests, seed);
        EXPECT_EQ(names_of(tests), names_at(positions)) << "seed " << seed;
    }
}

TEST(ShuffleTests, OrderDependsOnTheSelection) {
    runner::RunOptions options;
    options.filters = {"resolution_error"};
    const auto selected = runner::select_tests(cli_test::suite_records(), options);
    const std::vector<std::pair<std::uint64_t, std::vector<int>>> cases{
        {7, {15, 14, 9, 5, 12, 8}},
        {42, {5, 14, 12, 9, 8, 15}},
    };
    for (const auto& [seed, positions] : cases) {
        auto tests = selected;
        runner::shuffle_tests(tests, seed);
        EXPECT_EQ(names_of(tests), names_at(positions)) << "seed " << seed;
    }

    std::vector<runner::TestRecord> one{cli_test::suite_records()[17]};
    runner::shuffle_tests(one, 7);
    EXPECT_EQ(names_of(one), names_at({18}));
    std::vector<runner::TestRecord> none;
    runner::shuffle_tests(none, 7);
    EXPECT_TRUE(none.empty());
}

TEST(ShuffleSeed, GivenSeedThenClockThenNone) {
    runner::RunOptions options;
    EXPECT_EQ(runner::shuffle_seed(options, 99), std::nullopt);
    options.shuffle = true;
    EXPECT_EQ(runner::shuffle_seed(options, 99), 99U);
    options.shuffle_seed = 7;
    EXPECT_EQ(runner::shuffle_seed(options, 99), 7U);
    options.shuffle = false;
    EXPECT_EQ(runner::shuffle_seed(options, 99), 7U);
    // 2024-01-01 in nanoseconds since 1970: the clock reading is a real date.
    EXPECT_GT(runner::system_clock_ns(), 1704067200000000000ULL);
}

}  // namespace
