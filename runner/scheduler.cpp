/*
 * Runs the selected tests and reports each result on the thread that calls execute(), which alone
 * changes the lanes, the deadline list and the count of live threads. execute() fills the free
 * places through start(), then waits on the result queue, and finish() joins the thread behind
 * each result before report() passes it to the log, the formatter and the tally. Test threads hand
 * their results over through the queue, which its mutex guards. They also share one flag per test,
 * written after the hand-over and read only after the join.
 */
#include "runner/scheduler.hpp"

#include <algorithm>
#include <utility>

#include "platform/io_error.hpp"
#include "runner/running/run_body.hpp"

namespace runner {

void Scheduler::ResultQueue::push(Entry entry) {
    {
        // The lock ends before the notify, so the woken thread need not wait for the mutex at
        // once. One notify is enough because only execute() waits here.
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    ready_.notify_one();
}

void Scheduler::ResultQueue::stop() noexcept {
    {
        // Setting the flag under the mutex keeps the waiter from missing it between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    ready_.notify_one();
}

std::optional<Scheduler::ResultQueue::Entry> Scheduler::ResultQueue::pop_until(
    std::optional<Clock::time_point> deadline, bool& stopped) {
    std::unique_lock lock(mutex_);
    const auto has_news = [this] { return stopped_ || !entries_.empty(); };
    if (deadline) {
        // False means the deadline passed with nothing queued and no stop. `stopped` is then left
        // as the caller set it.
        if (!ready_.wait_until(lock, *deadline, has_news)) {
            return std::nullopt;
        }
    } else {
        ready_.wait(lock, has_news);
    }
    stopped = stopped_;
    // A stop goes ahead of queued results: those still in the queue are not handed out any more.
    if (stopped) {
        return std::nullopt;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

Scheduler::Scheduler(RunOptions options, std::vector<TestRecord> selected, TestThreads threads,
                     FailureContext& failures, ReportFormatter& formatter, ResultLog* log, RunTally& tally)
    : options_(std::move(options)), tests_(std::move(selected)), threads_(threads.count),
      stack_size_(threads.stack_size), slow_test_threshold_(threads.slow_test_threshold),
      keep_steps_(threads.keep_steps), failures_(failures), formatter_(formatter), log_(log), tally_(tally),
      lane_taken_(threads.count, false) {}

ScheduleEnd Scheduler::execute() {
    // Sized once, before any thread starts, so that references into running_ stay valid for the
    // whole run.
    running_.resize(tests_.size());
    // With three tests and two threads, slots 0 and 1 start, the first result frees a place for
    // slot 2, and the loop ends once that slot is handed out and no thread is live.
    for (std::size_t next = 0; next < tests_.size() || live_ > 0;) {
        while (live_ < threads_ && next < tests_.size()) {
            if (const auto end = start(next++)) {
                return *end;
            }
        }
        // Every test started so far was ignored or ran right here, so no thread is left to push a
        // result and waiting would never return.
        if (live_ == 0) {
            continue;
        }
        bool stopped = false;
        // A single-threaded run notes no slow tests and so waits without a deadline.
        auto entry = results_.pop_until(threads_ > 1 ? earliest_deadline() : std::nullopt, stopped);
        if (stopped) {
            return ScheduleEnd::Stopped;
        }
        if (entry) {
            // Marked before the slow-test check below, so that a test whose result has just
            // arrived is not announced as slow.
            running_[entry->slot].finished = true;
        }
        if (threads_ > 1) {
            note_slow_tests();
        }
        if (entry && !finish(std::move(*entry))) {
            return ScheduleEnd::CutShort;
        }
    }
    return ScheduleEnd::Completed;
}

// Announces and starts one test; how the run ends when that ends it.
std::optional<ScheduleEnd> Scheduler::start(std::size_t slot) {
    const TestRecord& record = tests_[slot];
    formatter_.announce_test(record);
    // A test that is not to run still gets a result, which takes the same way through log,
    // formatter and tally, but it uses no lane and no thread.
    if (!options_.run_tests || record.ignored) {
        FinishedTest result;
        result.record = &record;
        result.outcome = TestOutcome::ignored();
        if (!report(std::move(result))) {
            return ScheduleEnd::CutShort;
        }
        return std::nullopt;
    }
    StartedTest& test = running_[slot];
    test.record = &record;
    test.lane = take_lane();
    try {
        // Slot, lane and the flag's shared pointer are captured by value, so the thread never
        // reads its running_ entry, which this thread goes on changing.
        test.thread.emplace(record.name, stack_size_,
                            [this, slot, lane = test.lane, failed_after_result = test.failed_after_result] {
                                run_on_thread(slot, lane, failed_after_result);
                            });
    } catch (const platform::IoError& error) {
        if (error.kind() != platform::ErrorKind::WouldBlock) {
            report_fatal_stop("failed to spawn thread to run test: " + error.description(), source_position());
            return ScheduleEnd::Stopped;
        }
        // No thread to be had just now: run the test right here.
        set_current_thread_name(record.name);
        // The scheduler's loop stands still while this test runs; results from other threads wait
        // in the queue. live_ is not raised, as there is nothing to join.
        FinishedTest result = run_test_body(record, options_, failures_, keep_steps_);
        result.lane = test.lane;
        lane_taken_[test.lane] = false;
        const bool failed_late = run_test_thread_exit_actions(failures_);
        set_current_thread_name("main");
        // Only a pass is overturned; a test that had already failed keeps its own message.
        // finish() applies the same rule to threads.
        if (failed_late && result.outcome.kind == TestOutcome::Kind::Passed) {
            result.outcome = TestOutcome::failed_with("panicked after reporting success");
        }
        if (!report(std::move(result))) {
            return ScheduleEnd::CutShort;
        }
        return std::nullopt;
    }
    // The new thread may have pushed its result by now. That does no harm, since the queue is read
    // only after start() returns.
    ++live_;
    test.deadline = Clock::now() + slow_test_threshold_;
    test.watched = threads_ > 1;
    start_order_.push_back(slot);
    return std::nullopt;
}

// The body of a test thread.
void Scheduler::run_on_thread(std::size_t slot, std::size_t lane, const std::shared_ptr<bool>& failed_after_result) {
    try {
        const TestRecord& own = tests_[slot];
        set_current_thread_name(own.name);
        FinishedTest result = run_test_body(own, options_, failures_, keep_steps_);
        result.lane = lane;
        // The result goes first and the exit actions run after it, so their failure can reach
        // finish() only through the shared flag.
        results_.push({slot, std::move(result)});
        *failed_after_result = run_test_thread_exit_actions(failures_);
    } catch (...) {
        // Out of memory, say, while handing the result over: the runner
        // would wait for it for ever.
        report_fatal_stop_on_this_thread("the runner failed: " + describe_current_exception(), source_position());
        results_.stop();
    }
}

bool Scheduler::finish(ResultQueue::Entry entry) {
    StartedTest& test = running_[entry.slot];
    // The join waits for the exit actions too and makes the thread's write to the flag visible, so
    // the flag needs no lock.
    test.thread->join();
    test.thread.reset();
    lane_taken_[test.lane] = false;
    test.finished = true;
    test.watched = false;
    --live_;
    if (*test.failed_after_result && entry.result.outcome.kind == TestOutcome::Kind::Passed) {
        entry.result.outcome = TestOutcome::failed_with("panicked after reporting success");
    }
    return report(std::move(entry.result));
}

// Logs and reports a result; false when fail fast ends the run.
bool Scheduler::report(FinishedTest result) {
    if (log_ != nullptr) {
        log_->log_result(result);
    }
    formatter_.report_result(result, tally_);
    // Read before the result is moved into the tally. The formatter above has seen the tally
    // without this result.
    const bool failed = result.outcome.counts_as_failed();
    tally_.add(std::move(result));
    return !(failed && options_.fail_fast);
}

// The first place for a test that no running test holds.
std::size_t Scheduler::take_lane() {
    const auto free = std::find(lane_taken_.begin(), lane_taken_.end(), false);
    // With places 0 and 2 of three held, this gives 1. start() is called only while live_ is below
    // threads_, so a place is free.
    const auto lane = static_cast<std::size_t>(free - lane_taken_.begin());
    if (free != lane_taken_.end()) {
        *free = true;
    }
    return lane;
}

std::optional<Scheduler::Clock::time_point> Scheduler::earliest_deadline() const {
    std::optional<Clock::time_point> earliest;
    for (const std::size_t slot : start_order_) {
        const StartedTest& test = running_[slot];
        // With no watched test the answer stays empty, and pop_until then waits for news alone.
        if (test.watched && (!earliest || test.deadline < *earliest)) {
            earliest = test.deadline;
        }
    }
    return earliest;
}

void Scheduler::note_slow_tests() {
    const auto now = Clock::now();
    for (const std::size_t slot : start_order_) {
        StartedTest& test = running_[slot];
        // Clearing `watched` makes each test noted at most once. A deadline equal to `now` counts
        // as passed.
        if (test.watched && test.deadline <= now) {
            test.watched = false;
            if (!test.finished) {
                formatter_.note_slow_test(*test.record);
            }
        }
    }
    // Also drops the tests that finish() stopped watching since the last call.
    std::erase_if(start_order_, [this](std::size_t slot) { return !running_[slot].watched; });
}

}  // namespace runner
