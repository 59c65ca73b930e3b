/*
 * Walks the selected records once, passing each to the formatter and, when the options name a log
 * file, to the result log, while tallying the counts that end the listing.
 */
#include "runner/console/listing.hpp"

#include <memory>

#include "runner/running/result_log.hpp"

namespace runner {

void list_tests(const RunOptions& options, const std::vector<TestRecord>& selected, ReportFormatter& formatter) {
    std::unique_ptr<ResultLog> log;
    if (options.logfile) log = std::make_unique<ResultLog>(*options.logfile);

    formatter.begin_listing();
    ListingCounts counts;
    for (const TestRecord& record : selected) {
        const std::string_view kind_word = record.is_benchmark ? "benchmark" : "test";
        formatter.list_test(record, kind_word);
        if (log) log->log_listed(record, kind_word);
        ++(record.is_benchmark ? counts.benchmarks : counts.tests);
        // An ignored record also counts under its kind, so ignored overlaps the other two counts.
        if (record.ignored) ++counts.ignored;
    }
    formatter.end_listing(counts);
}

}  // namespace runner
