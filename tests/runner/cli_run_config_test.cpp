// Reading what a run takes from its environment besides the command line.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "runner/settings/run_config.hpp"

namespace {

using Environment = std::map<std::string, std::string>;

// Calls read_run_config with fixed names and 4 processors, so a test varies only the environment
// and the options. The names in RunNaming decide which variables are looked up for the source root
// and the page, and the rows below have to use the same ones.
runner::RunConfig read(const Environment& env, runner::RunOptions options = {}) {
    runner::RunNaming naming;
    naming.suite_name = "native_zorl";
    naming.source_directory = "suite";
    naming.source_root_variable = "SOURCE_ROOT";
    naming.html_page_variable = "HTML_PAGE";
    auto read_back = runner::read_run_config(
        std::move(options),
        [env](const std::string& name) {
            const auto found = env.find(name);
            return found == env.end() ? runner::EnvironmentValue{} : runner::EnvironmentValue(found->second);
        },
        4, naming);
    if (const auto* fatal = std::get_if<runner::FatalSetting>(&read_back)) {
        // FAIL returns without a value and so cannot be used in a function that returns one. This
        // records the failure, and the caller goes on with an empty configuration.
        ADD_FAILURE() << fatal->message;
        return {};
    }
    return std::get<runner::RunConfig>(std::move(read_back));
}

TEST(RunConfig, SettlesTheThreadsAndFailsFastWhereTheBuildSystemAsks) {
    // Only "1" asks for stopping at the first failure; "0", an empty value and a missing variable
    // leave the option as it was.
    const struct {
        Environment env;
        bool fail_fast;
    } cases[] = {
        {{}, false},
        {{{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "1"}}, true},
        {{{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "0"}}, false},
        {{{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", ""}}, false},
    };
    for (const auto& c : cases) {
        const auto config = read(c.env);
        EXPECT_EQ(config.options.fail_fast, c.fail_fast);
        // With neither an option nor TEST_THREADS, the count is the 4 processors passed in by
        // read.
        EXPECT_EQ(config.options.test_threads, std::optional<std::size_t>(4));
    }
    runner::RunOptions asked;
    asked.fail_fast = true;
    asked.test_threads = 2;
    // The variable can switch failing fast on but not off: "0" leaves the requested true in place.
    // The requested 2 threads also win over the 4 processors.
    const auto config = read({{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "0"}}, asked);
    EXPECT_TRUE(config.options.fail_fast);
    EXPECT_EQ(config.options.test_threads, std::optional<std::size_t>(2));
}

TEST(RunConfig, CiReportsAreOnlyWhereTheirVariablesAskAndNameTheRunAndItsSources) {
    // The step summary depends on GITHUB_ACTIONS as well as on its own variable, so its path is
    // ignored when the first is "1". An empty HTML_PAGE or TEST_TARGET counts as missing. Steps
    // are kept in the rows that ask for a summary, a page or an XML file.
    const struct {
        Environment env;
        bool annotations;
        std::optional<std::string> summary;
        std::optional<std::string> page;
        std::string name;
        std::string source;  // of "tests\\native_zorl.cpp"
        bool keeps_steps;
    } cases[] = {
        {{}, false, std::nullopt, std::nullopt, "native_zorl", "suite/tests/native_zorl.cpp", false},
        {{{"GITHUB_ACTIONS", "true"}, {"GITHUB_STEP_SUMMARY", "/s.md"}}, true, "/s.md", std::nullopt, "native_zorl",
         "suite/tests/native_zorl.cpp", true},
        // Only Actions sets it, and to exactly this.
        {{{"GITHUB_ACTIONS", "1"}, {"GITHUB_STEP_SUMMARY", "/s.md"}}, false, std::nullopt, std::nullopt, "native_zorl",
         "suite/tests/native_zorl.cpp", false},
        {{{"HTML_PAGE", "/p.html"}, {"TEST_TARGET", "//qa:native_zorl"}}, false, std::nullopt, "/p.html",
         "//qa:native_zorl", "suite/tests/native_zorl.cpp", true},
        {{{"HTML_PAGE", ""}, {"TEST_TARGET", ""}}, false, std::nullopt, std::nullopt, "native_zorl",
         "suite/tests/native_zorl.cpp", false},
        {{{"SOURCE_ROOT", "third_party/native_zorl/"}}, false, std::nullopt, std::nullopt, "native_zorl",
         "third_party/native_zorl/suite/tests/native_zorl.cpp", false},
        {{{"SOURCE_ROOT", "vendor\\nz"}}, false, std::nullopt, std::nullopt, "native_zorl",
         "vendor/nz/suite/tests/native_zorl.cpp", false},
        {{{"XML_OUTPUT_FILE", "/t.xml"}}, false, std::nullopt, std::nullopt, "native_zorl",
         "suite/tests/native_zorl.cpp", true},
    };
    for (const auto& c : cases) {
        const auto config = read(c.env);
        const auto& reports = config.reports;
        EXPECT_EQ(reports.github_annotations, c.annotations);
        EXPECT_EQ(reports.step_summary, c.summary);
        EXPECT_EQ(reports.html_page, c.page);
        EXPECT_EQ(reports.suite_name, c.name);
        // The path is made of source root, source directory and file, joined with forward slashes.
        // "vendor\\nz" becomes "vendor/nz", and a slash at the end of the root is not doubled.
        EXPECT_EQ(runner::repository_path(reports, "tests\\native_zorl.cpp"), c.source);
        EXPECT_EQ(config.keeps_steps(), c.keeps_steps);
    }
}

// The commit and the CI run, as the page names them: GitHub's variables
// first, GitLab's where they are absent; only a web address becomes a link.
TEST(RunConfig, TheCommitAndTheCiRunComeFromGithubOrGitlabVariables) {
    // Writes one line per property in the order given; a property without a link ends in "<>".
    const auto properties = [](const Environment& env) {
        std::string text;
        for (const auto& property : read(env).reports.run_properties) {
            text += property.name + "=" + property.value + " <" + property.link + ">\n";
        }
        return text;
    };
    // Variables of both services are set, and the GitLab ones must leave no trace: the commit is
    // abc123, and there is no job line.
    const Environment github = {{"GITHUB_SHA", "abc123"},
                                {"GITHUB_SERVER_URL", "https://github.com"},
                                {"GITHUB_REPOSITORY", "zorl/zorl"},
                                {"GITHUB_RUN_ID", "42"},
                                {"CI_COMMIT_SHA", "def456"},
                                {"CI_JOB_URL", "https://gitlab.com/zorl/zorl/-/jobs/7"}};
    EXPECT_EQ(properties(github), "commit=abc123 <https://github.com/zorl/zorl/commit/abc123>\n"
                                  "CI run=42 <https://github.com/zorl/zorl/actions/runs/42>\n");
    // The job is preferred to the pipeline when both are set, and its address serves as value and
    // as link.
    EXPECT_EQ(properties({{"CI_COMMIT_SHA", "def456"},
                          {"CI_PROJECT_URL", "https://gitlab.com/zorl/zorl"},
                          {"CI_JOB_URL", "https://gitlab.com/zorl/zorl/-/jobs/7"},
                          {"CI_PIPELINE_URL", "https://gitlab.com/zorl/zorl/-/pipelines/3"}}),
              "commit=def456 <https://gitlab.com/zorl/zorl/-/commit/def456>\n"
              "CI job=https://gitlab.com/zorl/zorl/-/jobs/7 <https://gitlab.com/zorl/zorl/-/jobs/7>\n");
    // The pipeline is named only because no job address is present.
    EXPECT_EQ(properties({{"CI_PIPELINE_URL", "https://gitlab.example/p/-/pipelines/3"}}),
              "CI pipeline=https://gitlab.example/p/-/pipelines/3 <https://gitlab.example/p/-/pipelines/3>\n");
    // A commit without its repository has no link; an address that is not
    // a web one stays text.
    EXPECT_EQ(properties({{"GITHUB_SHA", "abc123"}, {"GITHUB_RUN_ID", "42"}}), "commit=abc123 <>\n");
    // Server and repository are present, so the run is listed, unlike in the case above where they
    // are missing and it is left out. The scheme is not a web one, so both links stay empty.
    EXPECT_EQ(properties({{"GITHUB_SHA", "abc"}, {"GITHUB_SERVER_URL", "javascript:alert(1)//"},
                          {"GITHUB_REPOSITORY", "x"}, {"GITHUB_RUN_ID", "1"}}),
              "commit=abc <>\nCI run=1 <>\n");
    // Without any of these variables there are no properties at all, not ones with empty values.
    EXPECT_EQ(properties({}), "");
}

}  // namespace
