// The cost of the run's page for the whole suite: 21 tests, 37 tool runs
// with the short streams the suite's runs print, three of them failed; and
// the same run with every stream at the default excerpt bound (32 KiB), the
// most a failure can show. Formatted and written to an output that only
// counts the bytes, as the run's main thread does at the end of a run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "runner/ci/side_report.hpp"
#include "runner/settings/run_config.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both overrides add only the length of the text, so the colour passed to write_coloured leaves no
// trace in the count. The count runs on for the object's lifetime.
class CountingOutput final : public runner::ReportOutput {
public:
    std::size_t bytes = 0;
    void write(std::string_view text) override { bytes += text.size(); }
    void write_coloured(std::string_view word, runner::Colour) override { bytes += word.size(); }
};

// Results are built from the addresses of elements in records, and records take their names from
// c_str() of elements in names. Moving the whole struct keeps those elements in place; growing or
// copying the vectors does not.
struct SuiteRun {
    std::vector<std::string> names;
    std::vector<runner::TestRecord> records;
    std::vector<runner::FinishedTest> results;
};

// 21 tests on 4 threads, 16 with one tool run and 5 with more: 37 in all.
SuiteRun suite_run(std::size_t stream_bytes) {
    SuiteRun run;
    for (int i = 0; i < 21; ++i) {
        run.names.push_back("native_test_number_" + std::to_string(i));
    }
    // Runs only once names is full: a later push_back could move the strings and leave the c_str()
    // pointers dangling. The results loop waits for records in the same way.
    for (const auto& name : run.names) {
        runner::TestRecord record{};
        record.name = name.c_str();
        record.kind = runner::TestKind::Integration;
        run.records.push_back(record);
    }
    const Clock::time_point base = Clock::now();
    const std::string home = "set HOME=/tmp/.tmpAbCdEf";
    for (int i = 0; i < 21; ++i) {
        // True for i = 3, 10 and 17, the three failures.
        const bool failed = i % 7 == 3;
        runner::FinishedTest result{&run.records[static_cast<std::size_t>(i)],
                                    failed ? runner::TestOutcome::failed() : runner::TestOutcome::passed(),
                                    std::nullopt, failed ? "thread panicked at tests\\native_zorl.cpp:48:10:\n" : ""};
        // Starts are 5 ms apart and lanes repeat every fourth test, so a lane gets a new test
        // every 20 ms and its 12 ms tests never overlap: lane 0 is busy from 0 to 12 ms, then from
        // 20 ms.
        result.started = base + std::chrono::milliseconds(i * 5);
        result.duration = 12ms;
        result.lane = static_cast<std::size_t>(i % 4);
        if (failed) {
            result.failure = runner::FailureDetail{
                "list_empty stderr should contain 'No zorls.', got: <b>Could not determine your perch</b>\n",
                {"tests\\native_zorl.cpp", 48, 10}};
        }
        // 16 x 1 + 4 x 4 + 1 x 5 = 37 runs.
        const int runs = i < 16 ? 1 : i < 20 ? 4 : 5;
        for (int r = 0; r < runs; ++r) {
            runner::ProcessStep step;
            step.command = "zorl deliver recvr senderid";
            step.environment = {home, "remove ZORL_SESSION_ID"};
            // The number is the text's full length in bytes, as it is for output and errors below.
            step.input = {"hello world\n", 12};
            step.exit_code = 0;
            step.ending = "0";
            const std::string out = stream_bytes == 0 ? "queued m1\n" : std::string(stream_bytes, 'o');
            const std::string err = stream_bytes == 0 ? "SENT:recvr\n" : std::string(stream_bytes, 'e');
            step.output = {out, out.size()};
            step.errors = {err, err.size()};
            // Even the fifth run, from 8 to 9.5 ms, ends within its test's 12 ms.
            step.started = result.started + std::chrono::milliseconds(r * 2);
            step.ended = step.started + 1500us;
            result.steps.push_back(std::move(step));
        }
        run.results.push_back(std::move(result));
    }
    return run;
}

void write_page(benchmark::State& state, std::size_t stream_bytes) {
    // Built once, outside the timed loop, so that only the page's work is measured.
    const SuiteRun run = suite_run(stream_bytes);
    runner::RunConfig config;
    config.options.test_threads = 4;
    config.reports.suite_name = "native_zorl";
    config.reports.source_directory = "suite";
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh output, page and tally for each iteration, so that bytes ends up as the size of
        // one page and not a running sum.
        CountingOutput out;
        const auto page = runner::make_html_page({config, out});
        runner::RunTally tally;
        page->begin_run(run.results.size(), std::nullopt);
        for (const auto& result : run.results) {
            // The tally passed here covers the earlier tests only; this result is counted just
            // after.
            page->report_result(result, tally);
            ++tally.total;
            result.outcome.counts_as_failed() ? ++tally.failed : ++tally.passed;
        }
        benchmark::DoNotOptimize(page->end_run(tally));
        // Read after end_run, so that whatever it writes is counted too.
        bytes = out.bytes;
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

void suite_page(benchmark::State& state) { write_page(state, 0); }
// 32 << 10 is 32768 bytes for each of the two streams of 37 runs, about 2.3 MiB of stream text in
// all.
void suite_page_streams_at_the_excerpt_bound(benchmark::State& state) { write_page(state, 32 << 10); }

BENCHMARK(suite_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(suite_page_streams_at_the_excerpt_bound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
