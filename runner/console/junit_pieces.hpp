#pragma once
/// The pieces of a JUnit document that the console's `--format junit` and the
/// XML_OUTPUT_FILE report (ci/xml_output_report.cpp) both write: names,
/// escaping, the counts of the suite and the start of a testcase and of its
/// failure. Every piece stays on one line.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "runner/output/output.hpp"
#include "runner/registered_test.hpp"
#include "runner/running/outcome.hpp"

namespace runner::junit {

/// How white space other than the blank is written in attributes. A reader
/// turns a tab, carriage return or line feed written as itself into a blank;
/// written as a reference it reads back as it was.
enum class Whitespace { AsWritten, Kept };

/// An attribute: space, name, "=", the value in double quotes. Markup
/// characters and line feeds become references, so that any name or message
/// keeps the document well formed and on one line.
void append_attribute(std::string& piece, std::string_view name, std::string_view value,
                      Whitespace whitespace = Whitespace::AsWritten);

/// Text as one piece of character data on one line: markup characters, line
/// feeds and carriage returns become references.
void append_text(std::string& piece, std::string_view text);

/// The output as CDATA sections on one line.
void append_cdata(std::string& piece, std::string_view output);

/// The failures, tests and skipped attributes of the testsuite element.
void append_counts(std::string& piece, const RunTally& tally);

/// Whether a result has a testcase element: ignored and measured ones have none.
bool has_testcase(const TestOutcome& outcome) noexcept;

/// "<testcase" and its classname, name and time attributes, left open.
void append_testcase_start(std::string& piece, const TestRecord& record, std::chrono::nanoseconds duration,
                           Whitespace whitespace);

/// "<failure", the message when there is one, and the type ("timeout" or
/// "assert"), left open.
void append_failure_start(std::string& piece, TestOutcome::Kind kind, const std::string* message,
                          Whitespace whitespace);

/// What closes the document after the testcases, its line break included.
inline constexpr std::string_view document_end = "<system-out/><system-err/></testsuite></testsuites>\n";

/// The XML declaration that begins the document.
inline constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// The document's body after its head: a testcase for each result that has
/// one, as `testcase` writes it, then the document's end.
template <class Result, class Testcase>
void write_testcases_and_end(ReportOutput& out, const std::vector<Result>& results, const Testcase& testcase) {
    for (const Result& result : results) {
        if (has_testcase(result.outcome)) {
            out.write(testcase(result));
        }
    }
    out.write(document_end);
}

}  // namespace runner::junit
