// The runner's main entry and the scheduling of a run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <variant>

#include "runner/run/capture.hpp"
#include "runner/colour/colour.hpp"
#include "runner/run/failure.hpp"
#include "runner/command_line/help.hpp"
#include "runner/command_line/listing.hpp"
#include "runner/command_line/options.hpp"
#include "runner/console/output.hpp"
#include "platform/interrupt.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/thread.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/run/result_log.hpp"
#include "runner/command_line/run_config.hpp"
#include "runner/runner.hpp"
#include "runner/command_line/selection.hpp"
#include "runner/command_line/shuffle.hpp"
#include "runner/ci/side_reports.hpp"
#include "runner/run/build_system_protocol.hpp"
#include "runner/run/run_body.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int success_status = 0;
constexpr int failure_status = 101;

SourcePosition here(std::source_location location = std::source_location::current()) noexcept {
    return source_position(location);
}

// The run words its output errors as the listing does.
void report_io_error(const platform::IoError& error, const FailureContext& failures) noexcept {
    failures.abandon_tests();
    try {
        platform::write_stderr("error: io error when listing tests: " + error.diagnostic() + "\n");
    } catch (...) {
    }
}

void report_runner_exception(SourcePosition where) noexcept {
    report_fatal_stop("the runner failed: " + describe_current_exception(), where);
}

/// Results handed from test threads to the main thread.
class ResultQueue {
public:
    struct Entry {
        std::size_t slot;
        FinishedTest result;
    };

    void push(Entry entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        ready_.notify_one();
    }

    /// Waits until a result arrives or `deadline` passes.
    std::optional<Entry> pop_until(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto has_entry = [this] { return !entries_.empty(); };
        if (deadline) {
            if (!ready_.wait_until(lock, *deadline, has_entry)) {
                return std::nullopt;
            }
        } else {
            ready_.wait(lock, has_entry);
        }
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> entries_;
};

/// One started test: its thread and whether that thread ended by a failure
/// after handing over its result.
struct RunningTest {
    const TestRecord* record = nullptr;
    std::optional<platform::NamedThread> thread;
    std::shared_ptr<bool> failed_after_result = std::make_shared<bool>(false);
    Clock::time_point deadline{};
    std::size_t lane = 0;
    bool watched = false;  ///< still on the slow-test deadline list
    bool finished = false;
};

/// How a run's tests are started, besides its options.
struct TestThreads {
    std::size_t count;       ///< how many tests run at once
    std::size_t stack_size;  ///< of each test thread
    std::chrono::milliseconds slow_test_threshold;
    bool keep_steps;  ///< a report shows the programs the tests ran
};

/// The scheduling of one run. `options`, `failures`, `formatter`, `log` and
/// `tally` must outlive the Run; the records of its results, in the tally too,
/// point into the Run's own copy of the selected tests, so the tally is read
/// only while the Run exists. The Run must in turn outlive every test thread it
/// started.
class Run {
public:
    Run(const RunOptions& options, std::vector<TestRecord> selected, TestThreads threads, FailureContext& failures,
        ReportFormatter& formatter, ResultLog* log, RunTally& tally)
        : options_(options), tests_(std::move(selected)), threads_(threads.count), stack_size_(threads.stack_size),
          slow_test_threshold_(threads.slow_test_threshold), keep_steps_(threads.keep_steps), failures_(failures),
          formatter_(formatter), log_(log), tally_(tally), lane_taken_(threads.count, false) {}

    /// Runs every test; false when fail fast cut the run short.
    bool execute() {
        running_.resize(tests_.size());
        for (std::size_t next = 0; next < tests_.size() || live_ > 0;) {
            while (live_ < threads_ && next < tests_.size()) {
                if (!start(next++)) {
                    return false;
                }
            }
            if (live_ == 0) {
                continue;
            }
            auto entry = results_.pop_until(threads_ > 1 ? earliest_deadline() : std::nullopt);
            if (entry) {
                running_[entry->slot].finished = true;
            }
            if (threads_ > 1) {
                note_slow_tests();
            }
            if (entry && !finish(std::move(*entry))) {
                return false;
            }
        }
        return true;
    }

    /// Whether a started test thread has not been joined yet.
    bool tests_running() const noexcept { return live_ > 0; }

private:
    // Announces and starts one test; false when fail fast ends the run.
    bool start(std::size_t slot) {
        const TestRecord& record = tests_[slot];
        formatter_.announce_test(record);
        if (!options_.run_tests || record.ignored) {
            FinishedTest result;
            result.record = &record;
            result.outcome = TestOutcome::ignored();
            return report(std::move(result));
        }
        RunningTest& test = running_[slot];
        test.record = &record;
        test.lane = take_lane();
        auto failed_after_result = test.failed_after_result;
        try {
            test.thread.emplace(record.name, stack_size_, [this, slot, lane = test.lane, failed_after_result] {
                try {
                    const TestRecord& own = tests_[slot];
                    set_current_thread_name(own.name);
                    FinishedTest result = run_test_body(own, options_, failures_, keep_steps_);
                    result.lane = lane;
                    results_.push({slot, std::move(result)});
                    *failed_after_result = run_test_thread_exit_actions(failures_);
                } catch (...) {
                    // Out of memory, say, while handing the result over: the
                    // runner would wait for it for ever.
                    fatal_stop_on_this_thread("the runner failed: " + describe_current_exception(), here());
                }
            });
        } catch (const platform::IoError& error) {
            if (error.kind() != platform::ErrorKind::WouldBlock) {
                fatal_stop("failed to spawn thread to run test: " + error.description(), here());
            }
            // No thread to be had just now: run the test right here.
            set_current_thread_name(record.name);
            FinishedTest result = run_test_body(record, options_, failures_, keep_steps_);
            result.lane = test.lane;
            lane_taken_[test.lane] = false;
            const bool failed_late = run_test_thread_exit_actions(failures_);
            set_current_thread_name("main");
            if (failed_late && result.outcome.kind == TestOutcome::Kind::Passed) {
                result.outcome = TestOutcome::failed_with("panicked after reporting success");
            }
            return report(std::move(result));
        }
        ++live_;
        test.deadline = Clock::now() + slow_test_threshold_;
        test.watched = threads_ > 1;
        start_order_.push_back(slot);
        return true;
    }

    bool finish(ResultQueue::Entry entry) {
        RunningTest& test = running_[entry.slot];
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

    bool report(FinishedTest result) {
        if (log_ != nullptr) {
            log_->log_result(result);
        }
        formatter_.report_result(result, tally_);
        const bool failed = result.outcome.counts_as_failed();
        tally_.add(std::move(result));
        return !(failed && options_.fail_fast);
    }

    // The first place for a test that no running test holds.
    std::size_t take_lane() {
        const auto free = std::find(lane_taken_.begin(), lane_taken_.end(), false);
        const auto lane = static_cast<std::size_t>(free - lane_taken_.begin());
        if (free != lane_taken_.end()) {
            *free = true;
        }
        return lane;
    }

    std::optional<Clock::time_point> earliest_deadline() const {
        std::optional<Clock::time_point> earliest;
        for (const std::size_t slot : start_order_) {
            const RunningTest& test = running_[slot];
            if (test.watched && (!earliest || test.deadline < *earliest)) {
                earliest = test.deadline;
            }
        }
        return earliest;
    }

    void note_slow_tests() {
        const auto now = Clock::now();
        for (const std::size_t slot : start_order_) {
            RunningTest& test = running_[slot];
            if (test.watched && test.deadline <= now) {
                test.watched = false;
                if (!test.finished) {
                    formatter_.note_slow_test(*test.record);
                }
            }
        }
        std::erase_if(start_order_, [this](std::size_t slot) { return !running_[slot].watched; });
    }

    const RunOptions& options_;
    std::vector<TestRecord> tests_;
    std::size_t threads_;
    std::size_t stack_size_;
    std::chrono::milliseconds slow_test_threshold_;
    bool keep_steps_;
    FailureContext& failures_;
    ReportFormatter& formatter_;
    ResultLog* log_;
    RunTally& tally_;
    std::vector<RunningTest> running_;
    std::vector<bool> lane_taken_;  // one per place for a test at once
    std::vector<std::size_t> start_order_;  // started tests still on the deadline list
    ResultQueue results_;
    std::size_t live_ = 0;
};

// Benchmarks, when they run as such, come after the tests and keep their
// order; only the tests are shuffled.
void order_for_run(std::vector<TestRecord>& selected, const RunOptions& options, std::optional<std::uint64_t> seed) {
    auto benchmarks = selected.end();
    if (options.run_benchmarks) {
        benchmarks = std::stable_partition(selected.begin(), selected.end(),
                                           [](const TestRecord& record) { return !record.is_benchmark; });
    }
    if (seed) {
        std::vector<TestRecord> tests(selected.begin(), benchmarks);
        shuffle_tests(tests, *seed);
        std::copy(tests.begin(), tests.end(), selected.begin());
    }
}

const EnvironmentReader read_environment = process_environment;

// A listing is never coloured: `out` is the plain report stream.
int list(const RunOptions& options, const std::vector<TestRecord>& tests, ReportOutput& out,
         const FailureContext& failures) {
    const auto selected = select_tests(tests, options);
    auto formatter = make_formatter({options, out, false}, true);
    try {
        list_tests(options, selected, *formatter);
    } catch (const platform::IoError& error) {
        report_io_error(error, failures);
        return failure_status;
    }
    return success_status;
}

// The status of a run stopped by an error. Test threads still running use the
// run's state, which must outlive them: the process ends right here then.
int stopped_run_status(const Run* execution) noexcept {
    if (execution != nullptr && execution->tests_running()) {
        platform::exit_now(failure_status);
    }
    return failure_status;
}

// A run refused before any test: reported as a fatal setting, and told to a
// build system as a broken set-up.
int refuse_run(std::string_view message, SourcePosition where) noexcept {
    note_infrastructure_failure(read_environment, message);
    report_fatal_stop(message, where);
    return failure_status;
}

// Carries out a run whose settings were read and whose files are open.
int carry_out(const RunConfig& config, StartedRun files, const std::vector<TestRecord>& tests,
              const RunSession& session, const ProcessSettings& settings, FailureContext& failures) {
    const RunOptions& options = config.options;
    const std::size_t n = *options.test_threads;
    const bool coloured = colour_enabled(options.colour, options.capture, platform::stdout_is_terminal());
    auto out = make_stdout_output(coloured ? make_colour_device(read_environment) : nullptr);
    auto formatter = make_formatter({options, *out, n > 1}, false);
    // The Actions runner reads workflow commands from standard output, where
    // the report echoes what the tests' programs printed.
    std::optional<WorkflowCommandsStopped> commands_stopped;
    if (config.reports.github_annotations) {
        commands_stopped.emplace();
    }

    std::unique_ptr<ResultLog> log;
    RunTally tally;
    bool cut_short = false;
    bool succeeded = false;
    std::unique_ptr<Run> execution;
    try {
        if (options.logfile) {
            log = std::make_unique<ResultLog>(*options.logfile);
        }
        formatter = with_side_reports(std::move(formatter), config, files);
        const auto started = Clock::now();
        auto selected = select_tests(tests, options);
        if (config.protocol.shard) {
            const std::size_t before = selected.size();
            selected = tests_of_shard(std::move(selected), *config.protocol.shard);
            tally.in_other_shards = before - selected.size();
        }
        tally.filtered_out = tests.size() - selected.size();
        tally.total = selected.size();
        const auto seed = shuffle_seed(options, system_clock_ns());
        order_for_run(selected, options, seed);
        formatter->begin_run(selected.size(), seed);
        const TestThreads test_threads{n, settings.test_stack_size, session.slow_test_threshold, config.keeps_steps()};
        execution = std::make_unique<Run>(options, std::move(selected), test_threads, failures, *formatter, log.get(),
                                          tally);
        cut_short = !execution->execute();
        tally.elapsed = Clock::now() - started;
        succeeded = formatter->end_run(tally);
    } catch (const platform::IoError& error) {
        report_io_error(error, failures);
        return stopped_run_status(execution.get());
    } catch (...) {
        report_runner_exception(here());
        return stopped_run_status(execution.get());
    }
    // A run cut short by fail fast still has tests running.
    if (cut_short) {
        failures.abandon_tests();
    }
    if (session.after_run != nullptr) {
        session.after_run();
    }
    const int status = succeeded ? success_status : failure_status;
    mark_run_ended(config.protocol);
    if (cut_short) {
        platform::exit_now(status);
    }
    return status;
}

// Reads the run's settings, the runner's and then the test program's, makes
// the run's files, and only then runs.
int run(const RunOptions& options, const std::vector<TestRecord>& tests, const RunSession& session,
        const ProcessSettings& settings, FailureContext& failures) {
    auto read = read_run_config(options, read_environment, platform::processor_count(), session.naming);
    if (const auto* fatal = std::get_if<FatalSetting>(&read)) {
        return refuse_run(fatal->message, here());
    }
    RunConfig& config = std::get<RunConfig>(read);
    if (session.prepare_run != nullptr) {
        if (const auto refusal = session.prepare_run()) {
            return refuse_run(refusal->message, refusal->where);
        }
    }
    if (config.reports.html_page) {
        config.reports.test_files = session.test_files;
        std::vector<RunProperty> described;
        if (session.describe_run != nullptr) {
            described = session.describe_run();
        }
        described.push_back({"host", platform::host_name(), {}});
        described.push_back({"started", utc_time_text(std::chrono::system_clock::now()), {}});
        config.reports.run_properties.insert(config.reports.run_properties.begin(),
                                             std::make_move_iterator(described.begin()),
                                             std::make_move_iterator(described.end()));
    }
    auto files = mark_run_started(config.protocol, config.reports);
    if (const auto* fatal = std::get_if<FatalSetting>(&files)) {
        if (session.run_refused != nullptr) {
            session.run_refused();
        }
        return refuse_run(fatal->message, here());
    }
    return carry_out(config, std::get<StartedRun>(std::move(files)), tests, session, settings, failures);
}

int read_command_line_and_act(const std::vector<std::string>& args, const std::vector<TestRecord>& tests,
                              const RunSession& session, const ProcessSettings& settings, FailureContext& failures) {
    platform::prepare_process_environment();
    const auto command_line = read_command_line(args, read_environment);
    // The report stream uncoloured, for the help text, the warning and a listing.
    const auto plain = make_stdout_output(nullptr);

    if (std::holds_alternative<ShowHelp>(command_line)) {
        const std::string program = args.empty() ? "..." : args.front();
        try {
            plain->write(help_text(program));
        } catch (const platform::IoError& error) {
            report_fatal_stop("failed printing to stdout: " + error.description(), here());
            return failure_status;
        }
        return success_status;
    }
    if (const auto* error = std::get_if<OptionError>(&command_line)) {
        note_infrastructure_failure(read_environment, error->message);
        try {
            platform::write_stderr("error: " + error->message + "\n");
        } catch (...) {
        }
        return failure_status;
    }
    if (const auto* fatal = std::get_if<FatalSetting>(&command_line)) {
        return refuse_run(fatal->message, here());
    }

    const auto& parsed = std::get<ParsedOptions>(command_line);
    if (parsed.warn_logfile) {
        try {
            plain->write("warning: `--logfile` is deprecated");
        } catch (...) {
            // The warning is advice; failing to show it changes nothing.
        }
    }
    if (parsed.options.list_only) {
        return list(parsed.options, tests, *plain, failures);
    }
    return run(parsed.options, tests, session, settings, failures);
}
}  // namespace

int test_main(const std::vector<std::string>& args, const std::vector<TestRecord>& tests,
              const RunSession& session) {
    int status = failure_status;
    try {
        const ProcessSettings settings = read_process_settings(read_environment);
        FailureContext failures(settings.backtrace, session.abandon_tests);
        const FailureContextScope failures_everywhere(failures);
        try {
            // Only where no test thread runs does an exception get here: run()
            // ends the process itself otherwise.
            status = read_command_line_and_act(args, tests, session, settings, failures);
        } catch (...) {
            report_runner_exception(here());
        }
    } catch (...) {
        report_runner_exception(here());  // the settings could not be read
    }
    // Returning ends the process too, and an interrupt being handled ends it
    // by its own signal after its clean-up, as platform::exit_now does.
    platform::hold_if_interrupted();
    return status;
}

}  // namespace runner
