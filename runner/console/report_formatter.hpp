#pragma once
/// One report format is one ReportFormatter. The run calls it only from the
/// runner's main thread; every operation writes whole pieces through the
/// ReportOutput and throws platform::IoError when writing fails.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/output/output.hpp"
#include "runner/registered_test.hpp"
#include "runner/run_options.hpp"
#include "runner/running/outcome.hpp"

namespace runner {

struct ListingCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

class ReportFormatter {
public:
    virtual ~ReportFormatter() = default;

    virtual void begin_listing() = 0;
    /// `kind_word` is "test" or "benchmark".
    virtual void list_test(const TestRecord& record, std::string_view kind_word) = 0;
    virtual void end_listing(const ListingCounts& counts) = 0;

    virtual void begin_run(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void announce_test(const TestRecord& record) = 0;
    virtual void note_slow_test(const TestRecord& record) = 0;
    /// Called before the tally is updated with `result`. The records of
    /// `result` and of the tally stay valid until end_run has returned.
    virtual void report_result(const FinishedTest& result, const RunTally& tally) = 0;
    /// Writes the closing sections and the summary; true when nothing failed.
    virtual bool end_run(const RunTally& tally) = 0;
};

/// A formatter that writes nothing for any event, for a report beside the
/// console's that shows only some of them: it overrides just those.
class QuietFormatter : public ReportFormatter {
public:
    void begin_listing() override {}
    void list_test(const TestRecord&, std::string_view) override {}
    void end_listing(const ListingCounts&) override {}
    void begin_run(std::size_t, std::optional<std::uint64_t>) override {}
    void announce_test(const TestRecord&) override {}
    void note_slow_test(const TestRecord&) override {}
    void report_result(const FinishedTest&, const RunTally&) override {}
    bool end_run(const RunTally& tally) override { return tally.failed == 0; }
};

/// What every console formatter may need to know of the run. The context
/// itself may be a temporary, but a formatter keeps the references: `options`
/// and `out` must outlive every formatter made from it.
struct FormatterContext {
    const RunOptions& options;
    ReportOutput& out;
    bool many_threads = false;  ///< N > 1
};

/// The formatter that the report-format table gives for the format named in
/// the options, for a listing or for a run; a name not in the table gets the
/// table's first format.
std::unique_ptr<ReportFormatter> make_formatter(const FormatterContext& context, bool for_listing);

}  // namespace runner
