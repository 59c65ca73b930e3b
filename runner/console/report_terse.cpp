// One character per test, a progress count at the end of every full line.
#include "runner/console/console_pieces.hpp"
#include "runner/console/report_formats.hpp"
#include "runner/console/report_formatter.hpp"

namespace runner {

namespace {
// A full line holds 87 result characters followed by the progress count.
constexpr std::size_t line_width = 88;

// Two counters drive the layout: count_ covers the results of the whole run, while column_ covers
// the characters on the current line and returns to zero with each progress count. Failures add to
// count_ only, since they take a line of their own.
class TerseFormatter final : public ReportFormatter {
public:
    explicit TerseFormatter(const FormatterContext& context) : options_(context.options), out_(context.out) {}

    void begin_listing() override {}

    void list_test(const TestRecord& record, std::string_view kind_word) override {
        out_.write(listing_line(record.name, kind_word));
    }

    void end_listing(const ListingCounts&) override {}

    void begin_run(std::size_t selected, std::optional<std::uint64_t> seed) override {
        // Kept for the progress counts, which show it after the slash; it must be set before the
        // first result comes in.
        total_ = selected;
        write_run_header(out_, selected, seed);
    }

    void announce_test(const TestRecord&) override {}

    void note_slow_test(const TestRecord& record) override { out_.write(slow_test_notice(record.name)); }

    void report_result(const FinishedTest& result, const RunTally&) override {
        switch (result.outcome.kind) {
        case TestOutcome::Kind::Passed:
            write_short(".", Colour::Green);
            break;
        case TestOutcome::Kind::Ignored:
            write_short("i", Colour::Yellow);
            break;
        case TestOutcome::Kind::Measured:
            write_short("b", Colour::Cyan);
            break;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::OverTimeLimit:
            // Ends a partly filled line so that the failure starts on a fresh one; at column 0
            // there is nothing to end. The progress is written before the failure is counted:
            // after five passes out of ten, the line reads "..... 5/10" and the failure's line
            // follows.
            if (column_ != 0) {
                write_progress();
            }
            ++count_;
            out_.write(std::string(result.record->name) + " --- ");
            out_.write_coloured("FAILED", Colour::Red);
            out_.write("\n");
            break;
        }
    }

    bool end_run(const RunTally& tally) override {
        if (options_.show_output) {
            write_section(out_, "successes", tally.successes);
        }
        if (tally.failed != 0) {
            write_section(out_, "failures", tally.failures);
        }
        write_summary(out_, tally);
        // When the run consisted of a single ignored test, its reason is printed after the
        // summary, because the "i" written for it cannot show one. The size check protects the
        // call to front().
        if (tally.total == 1 && tally.ignored == 1 && tally.ignored_tests.size() == 1) {
            const TestRecord& record = *tally.ignored_tests.front().record;
            if (record.ignore_reason) {
                out_.write(std::string("test: ") + record.name + ", ignore_message: " + record.ignore_reason + "\n\n");
            }
        }
        return tally.failed == 0;
    }

private:
    void write_short(std::string_view character, Colour colour) {
        out_.write_coloured(character, colour);
        ++count_;
        ++column_;
        // True when column_ reaches 87, as 87 % 88 is 87. With 200 tests and no failures, the
        // first line ends in " 87/200" and the second in " 174/200"; the last 26 characters get no
        // progress count.
        if (column_ % line_width == line_width - 1) {
            write_progress();
        }
    }

    // Resets column_ as well as writing, so the next character counts as the first of a new line.
    void write_progress() {
        std::string progress = " ";
        progress += std::to_string(count_);
        progress += '/';
        progress += std::to_string(total_);
        progress += '\n';
        out_.write(progress);
        column_ = 0;
    }

    const RunOptions& options_;
    ReportOutput& out_;
    std::size_t total_ = 0;
    std::size_t count_ = 0;
    std::size_t column_ = 0;
};
}  // namespace

std::unique_ptr<ReportFormatter> make_terse_formatter(const FormatterContext& context) {
    return std::make_unique<TerseFormatter>(context);
}

}  // namespace runner
