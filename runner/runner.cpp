// The runner's main entry: reads the command line and the settings, then
// lists the tests or runs them.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/interrupt.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/ci/side_reports.hpp"
#include "runner/colour/colour.hpp"
#include "runner/console/listing.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/output/output.hpp"
#include "runner/runner.hpp"
#include "runner/running/capture.hpp"
#include "runner/running/failure.hpp"
#include "runner/running/result_log.hpp"
#include "runner/scheduler.hpp"
#include "runner/settings/build_system_protocol.hpp"
#include "runner/settings/help.hpp"
#include "runner/settings/options.hpp"
#include "runner/settings/run_config.hpp"
#include "runner/settings/selection.hpp"
#include "runner/settings/shuffle.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int success_status = 0;
constexpr int failure_status = 101;

// How the work of test_main ended, for test_main, which alone ends the process.
struct Ending {
    int status = failure_status;
    /// Test threads may still run on the run's state, left in place for them:
    /// the process ends at once, with nothing destroyed.
    bool at_once = false;
    /// Why the program stopped before any test for a setting or a fault of its
    /// environment, for a build system to report a broken set-up.
    std::optional<std::string> broken_setup = std::nullopt;
};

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

// A run refused before any test: reported as a fatal setting, and a broken
// set-up for a build system.
Ending refuse_run(std::string message, SourcePosition where) noexcept {
    report_fatal_stop(message, where);
    return {failure_status, false, std::move(message)};
}

// What a run holds while it runs. Where the process is to end at once the
// state is left in place, as test threads may still use the scheduler, and as
// nothing of a run cut short is closed or finished on the way out.
struct RunState {
    std::unique_ptr<ReportOutput> out;
    std::unique_ptr<ReportFormatter> formatter;
    // The Actions runner reads workflow commands from standard output, where
    // the report echoes what the tests' programs printed.
    std::optional<WorkflowCommandsStopped> commands_stopped;
    std::unique_ptr<ResultLog> log;
    RunTally tally;
    std::unique_ptr<Scheduler> scheduler;
};

// Ends the run at once with `status`, leaving its state to the threads that
// may still use it.
Ending end_at_once(std::unique_ptr<RunState> state, int status) noexcept {
    static_cast<void>(state.release());
    return {status, true};
}

// The ending of a run stopped by an error: at once when test threads may
// still use the run's state.
Ending stopped_run(std::unique_ptr<RunState> state) noexcept {
    if (state->scheduler && state->scheduler->tests_running()) {
        return end_at_once(std::move(state), failure_status);
    }
    return {failure_status, false};
}

// Carries out a run whose settings were read and whose files are open.
Ending carry_out(const RunConfig& config, StartedRun files, const std::vector<TestRecord>& tests,
                 const RunSession& session, const ProcessSettings& settings, FailureContext& failures) {
    const RunOptions& options = config.options;
    const std::size_t n = *options.test_threads;
    const bool coloured = colour_enabled(options.colour, options.capture, platform::stdout_is_terminal());
    auto state = std::make_unique<RunState>();
    state->out = make_stdout_output(coloured ? make_colour_device(config.terminal) : nullptr);
    state->formatter = make_formatter({options, *state->out, n > 1}, false);
    if (config.reports.github_annotations) {
        state->commands_stopped.emplace();
    }

    RunTally& tally = state->tally;
    auto end = ScheduleEnd::Completed;
    bool succeeded = false;
    try {
        if (options.logfile) {
            state->log = std::make_unique<ResultLog>(*options.logfile);
        }
        state->formatter = with_side_reports(std::move(state->formatter), config, files);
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
        state->formatter->begin_run(selected.size(), seed);
        const TestThreads test_threads{n, settings.test_stack_size, session.slow_test_threshold, config.keeps_steps()};
        state->scheduler = std::make_unique<Scheduler>(options, std::move(selected), test_threads, failures,
                                                       *state->formatter, state->log.get(), tally);
        end = state->scheduler->execute();
        if (end == ScheduleEnd::Stopped) {
            return end_at_once(std::move(state), failure_status);
        }
        tally.elapsed = Clock::now() - started;
        succeeded = state->formatter->end_run(tally);
    } catch (const platform::IoError& error) {
        report_io_error(error, failures);
        return stopped_run(std::move(state));
    } catch (...) {
        report_runner_exception(source_position());
        return stopped_run(std::move(state));
    }
    // A run cut short by fail fast still has tests running.
    const bool cut_short = end == ScheduleEnd::CutShort;
    if (cut_short) {
        failures.abandon_tests();
    }
    if (session.after_run != nullptr) {
        session.after_run();
    }
    const int status = succeeded ? success_status : failure_status;
    mark_run_ended(config.protocol);
    if (cut_short) {
        return end_at_once(std::move(state), status);
    }
    return {status, false};
}

// Reads the run's settings, the runner's and then the test program's, makes
// the run's files, and only then runs.
Ending run(const RunOptions& options, const std::vector<TestRecord>& tests, const RunSession& session,
           const ProcessSettings& settings, FailureContext& failures) {
    auto read = read_run_config(options, read_environment, platform::processor_count(), session.naming);
    if (const auto* fatal = std::get_if<FatalSetting>(&read)) {
        return refuse_run(fatal->message, source_position());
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
    auto files = mark_run_started(config);
    if (const auto* fatal = std::get_if<FatalSetting>(&files)) {
        if (session.run_refused != nullptr) {
            session.run_refused();
        }
        return refuse_run(fatal->message, source_position());
    }
    return carry_out(config, std::get<StartedRun>(std::move(files)), tests, session, settings, failures);
}

Ending read_command_line_and_act(const std::vector<std::string>& args, const std::vector<TestRecord>& tests,
                                 const RunSession& session, const ProcessSettings& settings,
                                 FailureContext& failures) {
    platform::prepare_process_environment();
    const auto command_line = read_command_line(args, read_environment);
    // The report stream uncoloured, for the help text, the warning and a listing.
    const auto plain = make_stdout_output(nullptr);

    if (std::holds_alternative<ShowHelp>(command_line)) {
        const std::string program = args.empty() ? "..." : args.front();
        try {
            plain->write(help_text(program));
        } catch (const platform::IoError& error) {
            report_fatal_stop("failed printing to stdout: " + error.description(), source_position());
            return {failure_status};
        }
        return {success_status};
    }
    if (const auto* error = std::get_if<OptionError>(&command_line)) {
        try {
            platform::write_stderr("error: " + error->message + "\n");
        } catch (...) {
        }
        return {failure_status, false, error->message};
    }
    if (const auto* fatal = std::get_if<FatalSetting>(&command_line)) {
        return refuse_run(fatal->message, source_position());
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
        return {list(parsed.options, tests, *plain, failures)};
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
            // Only where no test thread runs does an exception get here: a run
            // that leaves test threads running ends at once.
            const Ending ending = read_command_line_and_act(args, tests, session, settings, failures);
            if (ending.broken_setup) {
                note_infrastructure_failure(read_environment, *ending.broken_setup);
            }
            if (ending.at_once) {
                // Before `failures` goes: the threads left running use it.
                platform::exit_now(ending.status);
            }
            status = ending.status;
        } catch (...) {
            report_runner_exception(source_position());
        }
    } catch (...) {
        report_runner_exception(source_position());  // the settings could not be read
    }
    // Returning ends the process too, and an interrupt being handled ends it
    // by its own signal after its clean-up, as platform::exit_now does.
    platform::hold_if_interrupted();
    return status;
}

}  // namespace runner
