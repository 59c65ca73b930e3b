// --list through a formatter, and the result log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "demo_test_names.hpp"
#include "platform/io_error.hpp"
#include "runner/console/listing.hpp"
#include "runner/running/result_log.hpp"
#include "tests/file_contents.hpp"
#include "tests/system_expectations.hpp"

namespace {

namespace fs = std::filesystem;

// Writes every listing call as a line, so that order and arguments show.
class RecordingFormatter : public runner::ReportFormatter {
public:
    // Grows with each call and is never cleared, so a test that reuses one formatter sees the
    // calls of all its listings together.
    std::string calls;

    void begin_listing() override { calls += "begin\n"; }
    void list_test(const runner::TestRecord& record, std::string_view kind_word) override {
        calls += std::string(record.name) + ": " + std::string(kind_word) + "\n";
    }
    // The numbers stand in the order tests, benchmarks, ignored: "end 2 1 1" is two tests, one
    // benchmark and one ignored record.
    void end_listing(const runner::ListingCounts& counts) override {
        calls += "end " + std::to_string(counts.tests) + " " + std::to_string(counts.benchmarks) + " " +
                 std::to_string(counts.ignored) + "\n";
    }
    // The run callbacks write lines too, so a listing that reached one of them would no longer
    // match the expected text.
    void begin_run(std::size_t, std::optional<std::uint64_t>) override { calls += "begin_run\n"; }
    void announce_test(const runner::TestRecord&) override { calls += "announce\n"; }
    void note_slow_test(const runner::TestRecord&) override { calls += "slow\n"; }
    void report_result(const runner::FinishedTest&, const runner::RunTally&) override { calls += "result\n"; }
    bool end_run(const runner::RunTally&) override {
        calls += "end_run\n";
        return true;
    }
};

// Gives each test an empty directory of its own. The name holds the test's name but not its
// suite's, so tests under the two aliases of this fixture need different names.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("cli_listing_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An interrupted run may have left files behind. Removing a path that does not exist is
        // not an error, so a first run passes here too.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs after the test body has returned, when its local streams and logs are already
    // destroyed.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

using Listing = ScratchDir;

TEST_F(Listing, ListsEveryRecordWithItsKindAndCounts) {
    auto records = demo_test::plain_records();
    // Keeps a_passes and b_prints_and_passes; with the benchmark added below, the listing has
    // three records.
    records.resize(2);
    runner::TestRecord bench{};
    bench.name = "z_bench";
    bench.is_benchmark = true;
    // An ignored benchmark counts twice, once as a benchmark and once as ignored, which is why
    // three records end as "2 1 1".
    bench.ignored = true;
    records.push_back(bench);

    runner::RunOptions options;
    options.logfile = (dir_ / "log.txt").string();
    {
        // The inner block closes this stream, so the old line is on disk before list_tests opens
        // the file. It must be gone afterwards: the log is replaced, not appended to.
        std::ofstream old(*options.logfile);
        old << "left from an earlier run\n";
    }
    RecordingFormatter formatter;
    runner::list_tests(options, records, formatter);
    EXPECT_EQ(formatter.calls,
              "begin\n"
              "a_passes: test\n"
              "b_prints_and_passes: test\n"
              "z_bench: benchmark\n"
              "end 2 1 1\n");
    // The log puts the kind before the name, the reverse of the recorded calls, and has no line
    // for the counts.
    EXPECT_EQ(test_files::read_file(*options.logfile),
              "test a_passes\n"
              "test b_prints_and_passes\n"
              "benchmark z_bench\n");
}

TEST_F(Listing, EmptySelectionStillEndsTheListing) {
    runner::RunOptions options;
    options.logfile = (dir_ / "log.txt").string();
    RecordingFormatter formatter;
    // With no records the log file is still created, and stays empty.
    runner::list_tests(options, {}, formatter);
    EXPECT_EQ(formatter.calls, "begin\nend 0 0 0\n");
    EXPECT_TRUE(fs::exists(*options.logfile));
    EXPECT_EQ(test_files::read_file(*options.logfile), "");
}

TEST_F(Listing, LogThatCannotBeCreatedStopsBeforeAnyLine) {
    runner::RunOptions options;
    // Only the last directory is absent. The listing must report that, not create it.
    options.logfile = (dir_ / "missing" / "log.txt").string();
    RecordingFormatter formatter;
    try {
        runner::list_tests(options, demo_test::plain_records(), formatter);
        FAIL() << "no error";
    } catch (const platform::IoError& error) {
        // The expected diagnostic comes from a helper because the system's wording for a missing
        // directory differs between platforms.
        EXPECT_EQ(error.diagnostic(), system_expectations::missing_directory_error());
    }
    // Not even "begin" is recorded, so the log has to be opened before the formatter is first
    // called.
    EXPECT_EQ(formatter.calls, "");

    options.logfile = dir_.string();  // a directory
    EXPECT_THROW(runner::list_tests(options, demo_test::plain_records(), formatter), platform::IoError);
    EXPECT_EQ(formatter.calls, "");
}

using ResultLogLines = ScratchDir;

TEST_F(ResultLogLines, OneLinePerResult) {
    using std::chrono::nanoseconds;
    // Copied out of the temporary list, because the cases keep pointers to the record.
    const auto passes = demo_test::plain_records()[0];
    // Index 15 has to stay p_ignored_with_reason, the name in the last expected line.
    runner::TestRecord skipped = demo_test::plain_records()[15];
    skipped.ignore_reason = "not on this system";

    struct Case {
        const runner::TestRecord* record;
        runner::TestOutcome outcome;
        std::optional<nanoseconds> time;
    };
    // A time is cut to three decimals, as 153'400'000 ns gives <0.153s>, and no time leaves the
    // brackets out. A reason follows the outcome word after a colon.
    const std::vector<Case> cases{
        {&passes, runner::TestOutcome::passed(), std::nullopt},
        {&passes, runner::TestOutcome::passed(), nanoseconds(153'400'000)},
        {&passes, runner::TestOutcome::failed(), nanoseconds(2'000'000'000)},
        {&passes, runner::TestOutcome::failed_with("test did not panic as expected"), std::nullopt},
        {&passes, runner::TestOutcome::over_time_limit(), nanoseconds(1'000'000'000)},
        {&passes, runner::TestOutcome::ignored(), std::nullopt},
        {&skipped, runner::TestOutcome::ignored(), std::nullopt},
    };
    const auto path = (dir_ / "results.txt").string();
    runner::ResultLog log(path);
    // The captured output is handed over with each result but must not show up in any line.
    for (const Case& c : cases) log.log_result({c.record, c.outcome, c.time, "captured output"});
    // Read while the log is still open: each line is written through at once.
    EXPECT_EQ(test_files::read_file(path),
              "ok a_passes\n"
              "ok a_passes <0.153s>\n"
              "failed a_passes <2.000s>\n"
              "failed: test did not panic as expected a_passes\n"
              "failed (time limit exceeded) a_passes <1.000s>\n"
              "ignored a_passes\n"
              "ignored: not on this system p_ignored_with_reason\n");
}

}  // namespace
