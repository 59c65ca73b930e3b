#pragma once
/// The scheduling of a run: its tests started on threads, as many at once as
/// the run allows, and their results reported in the order they come in.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/thread.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/registered_test.hpp"
#include "runner/running/failure.hpp"
#include "runner/running/outcome.hpp"
#include "runner/running/result_log.hpp"
#include "runner/settings/options.hpp"

namespace runner {

/// How a run's tests are started, besides its options.
struct TestThreads {
    std::size_t count;       ///< how many tests run at once
    std::size_t stack_size;  ///< of each test thread
    std::chrono::milliseconds slow_test_threshold;
    bool keep_steps;  ///< a report shows the programs the tests ran
};

/// How the scheduling of a run ended.
enum class ScheduleEnd {
    Completed,  ///< every selected test ran
    CutShort,   ///< fail fast ended it; tests may still run
    Stopped,    ///< the runner failed, as reported already; tests may still run
};

/// The scheduling of one run. `failures`, `formatter`, `log` and `tally` must
/// outlive the Scheduler; the records of its results, in the tally too, point
/// into the Scheduler's own copy of the selected tests, so the tally is read
/// only while the Scheduler exists. The Scheduler and `failures` must in turn
/// outlive every test thread it started.
class Scheduler {
public:
    Scheduler(RunOptions options, std::vector<TestRecord> selected, TestThreads threads, FailureContext& failures,
              ReportFormatter& formatter, ResultLog* log, RunTally& tally);

    /// Runs every test, unless fail fast or a failure of the runner ends the
    /// run first.
    ScheduleEnd execute();

    /// Whether a started test thread has not been joined yet.
    bool tests_running() const noexcept { return live_ > 0; }

private:
    using Clock = std::chrono::steady_clock;

    /// Results handed from test threads to the main thread, and the news that
    /// a test thread's runner failed.
    class ResultQueue {
    public:
        struct Entry {
            std::size_t slot;
            FinishedTest result;
        };

        void push(Entry entry);
        /// Tells the main thread that a test thread failed and hands nothing
        /// over. Allocates nothing: the failure may be a lack of memory.
        void stop() noexcept;
        /// Waits until a result arrives, the run is stopped or `deadline`
        /// passes; `stopped` tells the second.
        std::optional<Entry> pop_until(std::optional<Clock::time_point> deadline, bool& stopped);

    private:
        std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Entry> entries_;
        bool stopped_ = false;
    };

    /// One started test: its thread and whether that thread ended by a
    /// failure after handing over its result.
    struct StartedTest {
        const TestRecord* record = nullptr;
        std::optional<platform::NamedThread> thread;
        std::shared_ptr<bool> failed_after_result = std::make_shared<bool>(false);
        Clock::time_point deadline{};
        std::size_t lane = 0;
        bool watched = false;  ///< still on the slow-test deadline list
        bool finished = false;
    };

    std::optional<ScheduleEnd> start(std::size_t slot);
    void run_on_thread(std::size_t slot, std::size_t lane, const std::shared_ptr<bool>& failed_after_result);
    bool finish(ResultQueue::Entry entry);
    bool report(FinishedTest result);
    std::size_t take_lane();
    std::optional<Clock::time_point> earliest_deadline() const;
    void note_slow_tests();

    const RunOptions options_;
    std::vector<TestRecord> tests_;
    std::size_t threads_;
    std::size_t stack_size_;
    std::chrono::milliseconds slow_test_threshold_;
    bool keep_steps_;
    FailureContext& failures_;
    ReportFormatter& formatter_;
    ResultLog* log_;
    RunTally& tally_;
    std::vector<StartedTest> running_;
    std::vector<bool> lane_taken_;  // one per place for a test at once
    std::vector<std::size_t> start_order_;  // started tests still on the deadline list
    ResultQueue results_;
    std::size_t live_ = 0;
};

}  // namespace runner
