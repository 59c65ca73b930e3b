/*
 * Pairs the console's report with a JUnit report that goes to an already open file.
 * with_xml_output wraps both as one ReportFormatter, so the caller drives a single object. The
 * start of the run, its results and its end reach the JUnit formatter first and the console
 * second, while listings, test announcements and slow-test notes go to the console alone. The
 * JUnit formatter writes through a ReportOutput that passes its bytes on to the file.
 */
#include "xml_output_report.hpp"

namespace runner {

namespace {

class FileOutput final : public ReportOutput {
public:
    explicit FileOutput(std::unique_ptr<platform::OutputFile> file) : file_(std::move(file)) {}
    void write(std::string_view bytes) override { file_->write(bytes); }
    // The colour is dropped, so the file gets the word just as it was given.
    void write_coloured(std::string_view word, Colour) override { file_->write(word); }

private:
    std::unique_ptr<platform::OutputFile> file_;
};

// Hands every event to both formatters; the console's verdict is the run's.
class BesideXmlFile final : public ReportFormatter {
public:
    BesideXmlFile(std::unique_ptr<ReportFormatter> console, const RunOptions& options,
                  std::unique_ptr<platform::OutputFile> file)
        : console_(std::move(console)), file_(std::move(file)),
          xml_(make_junit_formatter({options, file_, false, true})) {}

    void begin_listing() override { console_->begin_listing(); }
    void list_test(const TestRecord& record, std::string_view kind_word) override {
        console_->list_test(record, kind_word);
    }
    void end_listing(const ListingCounts& counts) override { console_->end_listing(counts); }

    void begin_run(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) override {
        xml_->begin_run(selected, shuffle_seed);
        console_->begin_run(selected, shuffle_seed);
    }
    void announce_test(const TestRecord& record) override { console_->announce_test(record); }
    void note_slow_test(const TestRecord& record) override { console_->note_slow_test(record); }
    void report_result(const FinishedTest& result, const RunTally& tally) override {
        xml_->report_result(result, tally);
        console_->report_result(result, tally);
    }
    bool end_run(const RunTally& tally) override {
        xml_->end_run(tally);
        return console_->end_run(tally);
    }

private:
    std::unique_ptr<ReportFormatter> console_;
    // Must stay declared before xml_, whose formatter is built on this object: members are
    // constructed in this order and destroyed in reverse, so the output exists for as long as the
    // formatter that writes to it.
    FileOutput file_;
    std::unique_ptr<ReportFormatter> xml_;
};

}  // namespace

std::unique_ptr<ReportFormatter> with_xml_output(std::unique_ptr<ReportFormatter> console,
                                                 const RunOptions& options,
                                                 std::unique_ptr<platform::OutputFile> file) {
    return std::make_unique<BesideXmlFile>(std::move(console), options, std::move(file));
}

}  // namespace runner
