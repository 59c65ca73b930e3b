#pragma once
/// The JUnit document that a build system asks for in a file (XML_OUTPUT_FILE),
/// written beside whichever report the console shows.

#include <memory>
#include <string>

#include "options.hpp"
#include "platform/output_file.hpp"
#include "report_formatter.hpp"

namespace runner {

/// `console` together with the JUnit report written to `file`, opened before
/// the run (test_protocol.hpp). The document is the one the junit format
/// writes, except that every run test has its measured time. `options` must
/// outlive the result.
std::unique_ptr<ReportFormatter> with_xml_output(std::unique_ptr<ReportFormatter> console,
                                                 const RunOptions& options,
                                                 std::unique_ptr<platform::OutputFile> file);

}  // namespace runner
