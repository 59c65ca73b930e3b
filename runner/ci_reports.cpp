/*
 * Fills CiReports from the environment and the run's naming, then uses it to turn source paths
 * into repository paths. read_ci_reports settles source_directory once, and repository_path puts
 * it before each file.
 */
#include "ci_reports.hpp"

#include <algorithm>

namespace runner {

namespace {

// Only the root is normalised; directory is appended as given. A root of "C:\src\" with "lib"
// gives "C:/src/lib", while a root of "/" is stripped to nothing and gives just "lib".
std::string joined_directory(std::string root, std::string_view directory) {
    std::replace(root.begin(), root.end(), '\\', '/');
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    if (directory.empty()) {
        return root;
    }
    return root.empty() ? std::string(directory) : root + "/" + std::string(directory);
}

}  // namespace

CiReports read_ci_reports(const EnvironmentReader& env, const RunNaming& naming) {
    CiReports reports;
    reports.github_annotations = env("GITHUB_ACTIONS").text == "true";
    // Outside GitHub Actions the summary variable is not even read, so step_summary stays unset.
    if (reports.github_annotations) {
        reports.step_summary = non_empty_text(env, "GITHUB_STEP_SUMMARY");
    }
    if (!naming.html_page_variable.empty()) {
        reports.html_page = non_empty_text(env, naming.html_page_variable);
        reports.html_page_variable = naming.html_page_variable;
    }
    reports.suite_name = non_empty_text(env, "TEST_TARGET").value_or(naming.suite_name);
    std::string root;
    if (!naming.source_root_variable.empty()) {
        root = non_empty_text(env, naming.source_root_variable).value_or("");
    }
    reports.source_directory = joined_directory(std::move(root), naming.source_directory);
    return reports;
}

std::string repository_path(const CiReports& reports, std::string_view file) {
    std::string path(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    return reports.source_directory.empty() ? path : reports.source_directory + "/" + path;
}

}  // namespace runner
