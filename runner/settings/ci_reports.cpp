/*
 * Turns environment variables and the test program's naming into the settings for CI reports:
 * which reports are wanted, what the run is called, and the commit and CI links its page shows.
 * read_ci_reports() builds the source directory once, and repository_path() later puts it before
 * each record's file.
 */
#include "runner/settings/ci_reports.hpp"

#include <algorithm>

namespace runner {

namespace {

// Joins with exactly one "/" and no stray one when either side is empty: "C:\work\" and "suite"
// give "C:/work/suite". A root of slashes alone counts as empty.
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

// Only a web address becomes a link: a variable holding "javascript:" or a
// file path stays text.
std::string web_link(std::string address) {
    return address.starts_with("https://") || address.starts_with("http://") ? address : std::string();
}

// The commit and the CI run, as GitHub Actions or else GitLab CI names them.
std::vector<RunProperty> ci_run_properties(const EnvironmentReader& env) {
    std::vector<RunProperty> properties;
    const auto server = non_empty_text(env, "GITHUB_SERVER_URL");
    const auto repository = non_empty_text(env, "GITHUB_REPOSITORY");
    // Stays empty unless both variables are set, so no link is built from half an address.
    const auto github_root = server && repository ? *server + "/" + *repository : std::string();
    if (const auto sha = non_empty_text(env, "GITHUB_SHA")) {
        properties.push_back({"commit", *sha, github_root.empty() ? "" : web_link(github_root + "/commit/" + *sha)});
    } else if (const auto gitlab_sha = non_empty_text(env, "CI_COMMIT_SHA")) {
        const auto project = non_empty_text(env, "CI_PROJECT_URL");
        properties.push_back({"commit", *gitlab_sha, project ? web_link(*project + "/-/commit/" + *gitlab_sha) : ""});
    }
    const auto run_id = non_empty_text(env, "GITHUB_RUN_ID");
    // A run id without a usable root falls through to the GitLab variables, so it is not shown
    // without its link.
    if (run_id && !github_root.empty()) {
        properties.push_back({"CI run", *run_id, web_link(github_root + "/actions/runs/" + *run_id)});
    } else if (const auto job = non_empty_text(env, "CI_JOB_URL")) {
        // The job goes before the pipeline; at most one of the three CI entries is added.
        properties.push_back({"CI job", *job, web_link(*job)});
    } else if (const auto pipeline = non_empty_text(env, "CI_PIPELINE_URL")) {
        properties.push_back({"CI pipeline", *pipeline, web_link(*pipeline)});
    }
    return properties;
}

}  // namespace

CiReports read_ci_reports(const EnvironmentReader& env, const RunNaming& naming) {
    CiReports reports;
    // Any other value, "1" or "True" included, leaves annotations off, and the step summary is
    // then not looked up either.
    reports.github_annotations = env("GITHUB_ACTIONS").text == "true";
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
    reports.run_properties = ci_run_properties(env);
    return reports;
}

std::string repository_path(const CiReports& reports, std::string_view file) {
    std::string path(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    // With the directory "suite", "tests\a.cpp" becomes "suite/tests/a.cpp".
    return reports.source_directory.empty() ? path : reports.source_directory + "/" + path;
}

}  // namespace runner
