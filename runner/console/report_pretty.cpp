// The default report: one line per test, then the closing sections.
#include "runner/console/console_pieces.hpp"
#include "runner/console/report_formats.hpp"
#include "runner/console/report_formatter.hpp"
#include "runner/text/time_text.hpp"

namespace runner {

namespace {
// A result line is put together from several writes: the name part, the outcome word, the time if
// asked for, and the line break. The thread count decides whether the name is written by
// announce_test or by report_result.
class PrettyFormatter final : public ReportFormatter {
public:
    explicit PrettyFormatter(const FormatterContext& context)
        : options_(context.options), out_(context.out), many_threads_(context.many_threads) {}

    void begin_listing() override {}

    void list_test(const TestRecord& record, std::string_view kind_word) override {
        out_.write(listing_line(record.name, kind_word));
    }

    void end_listing(const ListingCounts& counts) override {
        // The blank line separates the foot from the listed names, so an empty listing gets the
        // foot alone.
        std::string foot = counts.tests + counts.benchmarks > 0 ? "\n" : "";
        foot += listing_foot(counts.tests, counts.benchmarks);
        out_.write(foot);
    }

    void begin_run(std::size_t selected, std::optional<std::uint64_t> seed) override {
        write_run_header(out_, selected, seed);
    }

    void announce_test(const TestRecord& record) override {
        // With one thread the name goes out before the test runs, so that the
        // name of a test that hangs is on screen.
        if (!many_threads_) {
            out_.write(name_part(record));
        }
    }

    void note_slow_test(const TestRecord& record) override { out_.write(slow_test_notice(record.name)); }

    void report_result(const FinishedTest& result, const RunTally&) override {
        // The counterpart of announce_test: with several threads, other results may arrive between
        // a test's start and its end, so the name waits until its outcome word can follow it
        // directly. Both places test the same flag, so a name is written once.
        if (many_threads_) {
            out_.write(name_part(*result.record));
        }
        write_word(result);
        // Both checks are needed: write_time dereferences the time options, and a result may come
        // without a measured time.
        if (options_.time && result.exec_time) {
            write_time(*result.record, *result.exec_time);
        }
        out_.write("\n");
    }

    // Successes appear only on request. Failures are split into two lists, and each heading is
    // written only if its list has entries, so a run whose failures were all over the time limit
    // shows just the second heading. The summary comes last in either case.
    bool end_run(const RunTally& tally) override {
        if (options_.show_output) {
            write_section(out_, "successes", tally.successes);
        }
        if (tally.failed != 0) {
            if (!tally.failures.empty()) {
                write_section(out_, "failures", tally.failures);
            }
            if (!tally.time_failures.empty()) {
                write_section(out_, "failures (time limit exceeded)", tally.time_failures);
            }
        }
        write_summary(out_, tally);
        return tally.failed == 0;
    }

private:
    // At most one suffix is added, and the first match wins: an expected failure hides
    // compile_fail, which hides no_run. An ignored test gets none, as it is not going to run. A
    // test "a" that should panic gives "test a - should panic ... ", but "test a ... " when
    // ignored.
    static std::string name_part(const TestRecord& record) {
        std::string part = "test ";
        part += record.name;
        if (!record.ignored) {
            if (record.expected_failure.mode != ExpectedFailure::Mode::None) {
                part += " - should panic";
            } else if (record.compile_fail) {
                part += " - compile fail";
            } else if (record.no_run) {
                part += " - compile";
            }
        }
        part += " ... ";
        return part;
    }

    // Writes no line break, since report_result may still add the time to the same line.
    void write_word(const FinishedTest& result) {
        switch (result.outcome.kind) {
        case TestOutcome::Kind::Passed:
            out_.write_coloured("ok", Colour::Green);
            break;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
            out_.write_coloured("FAILED", Colour::Red);
            break;
        case TestOutcome::Kind::OverTimeLimit:
            out_.write_coloured("FAILED (time limit exceeded)", Colour::Red);
            break;
        case TestOutcome::Kind::Ignored:
            // The reason may be null, and appending a null pointer to a std::string is undefined,
            // so it is tested first.
            if (result.record->ignore_reason) {
                out_.write_coloured(std::string("ignored, ") + result.record->ignore_reason, Colour::Yellow);
            } else {
                out_.write_coloured("ignored", Colour::Yellow);
            }
            break;
        case TestOutcome::Kind::Measured:
            out_.write("bench");
            break;
        }
    }

    // The text is the same for each judgement and only the colour differs. The judgement depends
    // on the kind of test as well as on the time, and needs options_.time to be set, which
    // report_result has checked.
    void write_time(const TestRecord& record, std::chrono::nanoseconds time) {
        const std::string text = " <" + seconds_fixed(time, 3) + "s>";
        switch (judge_time(*options_.time, record.kind, time)) {
        case TimeJudgement::Critical:
            out_.write_coloured(text, Colour::Red);
            break;
        case TimeJudgement::Warning:
            out_.write_coloured(text, Colour::Yellow);
            break;
        case TimeJudgement::Normal:
            out_.write(text);
            break;
        }
    }

    const RunOptions& options_;
    ReportOutput& out_;
    bool many_threads_;
};
}  // namespace

std::unique_ptr<ReportFormatter> make_pretty_formatter(const FormatterContext& context) {
    return std::make_unique<PrettyFormatter>(context);
}

}  // namespace runner
