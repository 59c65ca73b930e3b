// The reproducible run order. The expected hashes and orders were computed
// independently of this code: by a separate SipHash written from the
// algorithm's description (checked against the published SipHash-2-4 vectors)
// and cross-checked with another SipHash-1-3 implementation.
#include <gtest/gtest.h>

#include "demo_test_names.hpp"
#include "runner/settings/selection.hpp"
#include "runner/settings/shuffle.hpp"

namespace {

using demo_test::names_at;
using demo_test::names_of;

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

TEST(ShuffleTests, FixedOrders) {
    const std::vector<std::pair<std::uint64_t, std::vector<int>>> cases{
        {0, {4, 14, 5, 2, 13, 7, 11, 9, 8, 10, 12, 6, 1, 3, 15, 16}},
        {7, {14, 9, 15, 12, 16, 4, 2, 3, 5, 6, 13, 8, 1, 10, 11, 7}},
        {12345, {4, 2, 12, 8, 1, 7, 3, 16, 5, 9, 11, 6, 10, 14, 15, 13}},
        {18446744073709551615ULL, {3, 8, 14, 10, 1, 13, 15, 6, 11, 9, 4, 12, 7, 2, 16, 5}},
    };
    for (const auto& [seed, positions] : cases) {
        auto tests = demo_test::plain_records();
        runner::shuffle_tests(tests, seed);
        EXPECT_EQ(names_of(tests), names_at(positions)) << "seed " << seed;
    }
}

TEST(ShuffleTests, OrderDependsOnTheSelection) {
    runner::RunOptions options;
    options.filters = {"fails"};
    const auto selected = runner::select_tests(demo_test::plain_records(), options);
    const std::vector<std::pair<std::uint64_t, std::vector<int>>> cases{
        {7, {6, 14, 3, 4}},
        {42, {3, 4, 14, 6}},
    };
    for (const auto& [seed, positions] : cases) {
        auto tests = selected;
        runner::shuffle_tests(tests, seed);
        EXPECT_EQ(names_of(tests), names_at(positions)) << "seed " << seed;
    }

    std::vector<runner::TestRecord> one{demo_test::plain_records()[4]};
    runner::shuffle_tests(one, 7);
    EXPECT_EQ(names_of(one), names_at({5}));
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
