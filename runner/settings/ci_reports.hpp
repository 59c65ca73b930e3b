#pragma once
/// The reports a run writes for CI beside the console's, as the environment
/// asks for them, and what names the run and its sources there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/environment.hpp"

namespace runner {

/// What names a run and its sources in the reports that CI reads beside the
/// console's. The test program gives these (RunSession); each may stay at its
/// default.
struct RunNaming {
    /// The run's name where no build system names it (TEST_TARGET).
    std::string suite_name = "test";
    /// The directory, from the top of the test program's project, that the
    /// test records' source files are shown from: "suite" for a record whose
    /// file is "tests/a.cpp" and that lives in "suite/tests/a.cpp".
    std::string source_directory;
    /// The variable that names the test program's project within the
    /// repository CI checks out, for one that keeps it in a subfolder.
    std::string source_root_variable;
    /// The variable that asks for the run's page (an HTML file).
    std::string html_page_variable;
};

/// One thing the run's page says of the run: "host" and its name, "commit"
/// and its id with a link to it.
struct RunProperty {
    std::string name;
    std::string value;
    /// An http or https address the value links to; empty for none.
    std::string link;
};

/// The reports a run writes beside the console's, as its environment asks.
/// Each is off unless its variable asks for it.
struct CiReports {
    /// GITHUB_ACTIONS is `true`: workflow commands on standard error for
    /// failed and slow tests.
    bool github_annotations = false;
    /// GITHUB_STEP_SUMMARY, where GitHub Actions runs: the run's Markdown
    /// summary is added to its end.
    std::optional<std::string> step_summary;
    /// The page of the run, and the variable that asked for it
    /// (RunNaming::html_page_variable).
    std::optional<std::string> html_page;
    std::string html_page_variable;
    /// TEST_TARGET, else RunNaming::suite_name.
    std::string suite_name;
    /// The test sources' directory as the repository holds it, with "/"
    /// between names and no "/" at its end: the root variable's value and
    /// RunNaming::source_directory joined. Empty for the repository's top.
    std::string source_directory;
    /// What the run's page says of the run, in order: what the test program
    /// tells (RunSession::describe_run), the host and the start, which the
    /// runner adds as the run starts, then the commit and the CI run where
    /// GitHub Actions (GITHUB_SHA, GITHUB_SERVER_URL, GITHUB_REPOSITORY,
    /// GITHUB_RUN_ID) or GitLab CI (CI_COMMIT_SHA, CI_PROJECT_URL, CI_JOB_URL,
    /// CI_PIPELINE_URL) name them.
    std::vector<RunProperty> run_properties;
    /// What the test program left of a failed test for a reader (RunSession::
    /// test_files): each a label and the file's absolute path, which the page
    /// links relative to its own folder. Asked on the main thread once the
    /// test's result is in; null for none.
    std::vector<RunProperty> (*test_files)(std::string_view test_name) = nullptr;
};

/// Reads which CI reports the environment asks for. Pure.
CiReports read_ci_reports(const EnvironmentReader& env, const RunNaming& naming);

/// The path of a test record's source file as the repository holds it:
/// `source_directory` and `file`, joined with "/", every "\" of `file` made
/// "/" (a file shown the Windows way still names the same file).
std::string repository_path(const CiReports& reports, std::string_view file);

}  // namespace runner
