// The suite under a build system's test protocol, against the scripted fake
// tool: shards, the shard status file, the JUnit file, the premature-exit
// file, the test filter, and where test homes go (TEST_TMPDIR) and stay
// (TEST_UNDECLARED_OUTPUTS_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "scratch_directory.hpp"
#include "suite/registry.hpp"
#include "tests/file_contents.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;

namespace {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every setting that would change these runs, so that none comes from the
// developer's shell or from a build system running these tests.
const std::vector<std::string> settings = {
    "BACKTRACE", "TEST_THREADS", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED", "TOOLCHAIN_BOOTSTRAP",
    "MIN_STACK", "NATIVE_ZORL_TOOL_TIMEOUT", "NATIVE_ZORL_TOOL", "NATIVE_ZORL_KEEP_HOMES",
    "NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX",
    "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE", "TEST_TMPDIR",
    "TESTBRIDGE_TEST_ONLY", "TEST_PREMATURE_EXIT_FILE", "TEST_UNDECLARED_OUTPUTS_DIR",
    "TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "TEST_INFRASTRUCTURE_FAILURE_FILE", "TEST_TARGET", "GITHUB_ACTIONS",
    "GITHUB_STEP_SUMMARY", "NATIVE_ZORL_HTML_REPORT", "NATIVE_ZORL_SOURCE_ROOT"};

// What the fake tool does: native_list_empty and native_setup pass, the
// others fail at once.
constexpr std::string_view passing_runs = R"(list | stderr No zorls.\n
setup testid | stderr READY:testid\n | file .claude/farspan/nestary/testid/ready
stop --all | stderr STOPPED:all\n
)";

// A folder for one case: the fake's script, the system's temporary directory
// (tmp), and the build system's folders (bazel-tmp, outputs).
class Scratch {
public:
    // Makes the folders up front, because the suite refuses a TEST_TMPDIR that does not exist yet.
    // A case that wants a missing folder uses another name, such as "no" or "missing".
    explicit Scratch(std::string_view script = passing_runs) {
        for (const auto* name : {"tmp", "bazel-tmp", "outputs"}) {
            fs::create_directory(scratch_.path() / name);
        }
        // Binary mode keeps the script's newlines as they are on Windows. The stream is a
        // temporary, so the file is closed and complete by the end of this statement, before a run
        // can read it.
        std::ofstream(scratch_.path() / "script", std::ios::binary) << script;
    }
    // Joins the name only. Nothing is created, so the result may lead to something that does not
    // exist.
    fs::path operator/(const std::string& name) const { return scratch_.path() / name; }

    // Builds the child's environment in layers: first the settings are unset, then the scratch
    // folder's own values go in, and the case's values come last. A case that sets
    // TEST_TOTAL_SHARDS thus has two entries for it, and relies on the later one taking effect.
    platform::ProcessSpec suite(std::vector<std::string> arguments, const Environment& environment) const {
        platform::ProcessSpec spec;
        spec.program = test_programs::native_zorl_fake;
        spec.arguments = std::move(arguments);
        for (const auto& name : settings) {
            // No value means the variable is unset, which is not the same as empty: an empty
            // TEST_TOTAL_SHARDS is refused as not being a positive integer.
            spec.environment.emplace_back(name, std::nullopt);
        }
        // POSIX systems look for the temporary directory in TMPDIR, Windows in TMP and TEMP.
        // Setting the three sends stray homes to tmp, where a case can see them.
        for (const auto* name : {"TMPDIR", "TMP", "TEMP"}) {
            spec.environment.emplace_back(name, (*this / "tmp").string());
        }
        spec.environment.emplace_back("FAKE_ZORL_SCRIPT", (*this / "script").string());
        // The log appears once the fake tool has started, so cases take its absence as proof that
        // no test ran the tool.
        spec.environment.emplace_back("FAKE_ZORL_LOG", (*this / "log").string());
        spec.environment.emplace_back("ZORL_SESSION_ID", "suite-session");
        spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
        // An upper bound that keeps a hanging suite from blocking these tests. The premature-exit
        // case replaces it with a much shorter one to force a kill.
        spec.time_limit = std::chrono::seconds(60);
        return spec;
    }
    // Starts a new suite process each time, but in the same folder: files left by one run are
    // still there for the next, so cases that run twice remove what they mean to check again.
    platform::ProcessResult run(std::vector<std::string> arguments, const Environment& environment = {}) const {
        return platform::run_process(suite(std::move(arguments), environment));
    }

private:
    ScratchDirectory scratch_;
};

// Lists files and folders at every depth, as paths relative to the folder with forward slashes on
// each platform. The folder itself must exist, or the iterator throws.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory order is unspecified, so sorting makes lists comparable. It also puts a folder
    // before its contents, since "a" sorts before "a/b"; the outputs case relies on that to find a
    // home at the front.
    std::sort(names.begin(), names.end());
    return names;
}

// The names of the tests a report shows a result for, in report order.
std::vector<std::string> reported(const std::string& report) {
    // Matches "test native_setup ... ignored" but not the closing "test result: ok. ..." line,
    // where "result:" is not followed by " ... ". Compiled once, as the pattern does not change
    // between calls.
    static const std::regex line("^test (\\S+) \\.\\.\\. \\S+.*$");
    std::vector<std::string> names;
    std::istringstream lines(report);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            names.push_back(match[1]);
        }
    }
    return names;
}

// Asks the suite program itself for its tests, with no filter, and keeps the order of the listing,
// which the sharding case then checks.
std::vector<std::string> registered_names(const Scratch& scratch) {
    const auto listing = scratch.run({"--list"});
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string text; std::getline(lines, text);) {
        // The closing count, such as "1 test, 0 benchmarks", does not end this way and is passed
        // over. The suffix has 6 characters, so the 20 of "native_deliver: test" leave the 14 of
        // the name.
        if (text.ends_with(": test")) {
            names.push_back(text.substr(0, text.size() - 6));
        }
    }
    return names;
}

// Replaces what differs between runs or builds: the thread's number, the source position of a
// panic and the elapsed time. The rest of the text stays exact, so comparisons still catch a
// changed word or blank line.
std::string normalised(std::string text) {
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at [^:]+:[0-9]+:[0-9]+:"),
                              "' (TID) panicked at POSITION:");
    // For example, "finished in 0.04s" becomes "finished in X.XXs". Exactly two decimals are
    // required, so a time printed in another form stays as it is and fails the comparison.
    return std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
}

// Creating a file in a folder that does not exist: Windows says "path not found".
std::string missing_folder_description() {
    if constexpr (system_expectations::windows) {
        return platform::os_error_text(3) + " (os error 3)";
    }
    // POSIX gives the same error for a missing folder on the way as for a missing file.
    return system_expectations::missing_file_description();
}

// The closing lines of a --bench run, after normalising: nothing passes or fails there, so only
// the ignored and filtered counts vary.
std::string summary(std::size_t ignored, std::size_t filtered) {
    return "\ntest result: ok. 0 passed; 0 failed; " + std::to_string(ignored) + " ignored; 0 measured; " +
           std::to_string(filtered) + " filtered out; finished in X.XXs\n\n";
}

// Works out each shard from the full listing and compares the whole report with it. The test at
// position i belongs to shard i modulo the total: of 3 shards, shard 1 holds positions 1, 4, 7 and
// so on.
TEST(BuildSystemProtocol, ShardsAreDisjointAndTogetherHoldTheSelectionByPositionInTheSortedList) {
    const Scratch scratch;
    const auto names = registered_names(scratch);
    // The registry linked into this test program gives a second count, so a listing that lost a
    // name or was parsed wrongly is noticed before shards are derived from it.
    const std::size_t count = suite::registry().size();
    ASSERT_EQ(names.size(), count);
    // The expected shards are taken by position, which means position in sorted order only if the
    // listing is sorted.
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
    // --bench reports every selected test as ignored without running it. One
    // shard more than there are tests: a test each, and one shard empty.
    for (const std::size_t total : {std::size_t{1}, std::size_t{2}, std::size_t{3}, count + 1}) {
        // A multiset keeps duplicates, so a test that ran in two shards makes the final comparison
        // fail; a set would hide it.
        std::multiset<std::string> together;
        for (std::size_t index = 0; index < total; ++index) {
            // One thread, so that the report's lines can be compared in a fixed order.
            const auto run = scratch.run({"--bench", "--test-threads", "1"},
                                         {{"TEST_TOTAL_SHARDS", std::to_string(total)},
                                          {"TEST_SHARD_INDEX", std::to_string(index)}});
            std::vector<std::string> expected;
            // Starts at the shard's index and steps by the total. With count + 1 shards the last
            // index equals the number of names, so the loop adds nothing and the report must say
            // "running 0 tests".
            for (std::size_t i = index; i < names.size(); i += total) {
                expected.push_back(names[i]);
            }
            std::string report = "\nrunning " + std::to_string(expected.size()) +
                                 (expected.size() == 1 ? " test\n" : " tests\n");
            for (const auto& name : expected) {
                report += "test " + name + " ... ignored\n";
            }
            // Tests that belong to other shards are counted as filtered out, so the two numbers
            // add up to the whole suite.
            report += summary(expected.size(), names.size() - expected.size());
            EXPECT_EQ(normalised(run.out), report) << "shard " << index << " of " << total;
            EXPECT_EQ(run.exit_code, 0);
            const auto shard = reported(run.out);
            together.insert(shard.begin(), shard.end());
        }
        // Equal only if no test is missing from the shards and none is in two of them.
        EXPECT_EQ(together, std::multiset<std::string>(names.begin(), names.end())) << total << " shards";
    }
}

TEST(BuildSystemProtocol, ShardsSplitTheFilteredSelectionAndTheTestFrameworkPairServesWhereTheOtherIsAbsent) {
    const Scratch scratch;
    // native_deliver, native_deliver_no_target, native_deliver_to_self, ...: by
    // position among the four selected.
    const auto all = reported(scratch.run({"--bench", "--test-threads", "1", "native_deliver"}).out);
    // Stops here if the count is wrong, since the checks below index up to all[3].
    ASSERT_EQ(all.size(), 4u);
    const auto framework = scratch.run({"--bench", "--test-threads", "1", "native_deliver"},
                                       {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}});
    // Shard 1 of 2 over four selected tests takes positions 1 and 3. Counting positions in the
    // whole suite instead could give a different pair.
    EXPECT_EQ(reported(framework.out), (std::vector<std::string>{all[1], all[3]}));
    // Both pairs set: the build system's wins.
    const auto both = scratch.run({"--bench", "--test-threads", "1", "native_deliver"},
                                  {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"},
                                   {"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "0"}});
    // Shard 0 of 3 takes positions 0 and 3. The GTEST pair would have given 1 and 3, so the result
    // shows which pair was used.
    EXPECT_EQ(reported(both.out), (std::vector<std::string>{all[0], all[3]}));
    // The build system's filter selects as a filter argument does.
    const auto bridged = scratch.run({"--bench", "--test-threads", "1"}, {{"TESTBRIDGE_TEST_ONLY", "native_deliver"}});
    EXPECT_EQ(reported(bridged.out), all);
    const auto listed = scratch.run({"--list", "--exact"}, {{"TESTBRIDGE_TEST_ONLY", "native_deliver"}});
    // With --exact the filter from the environment has to equal the whole name, so one of the four
    // tests is left.
    EXPECT_EQ(listed.out, "native_deliver: test\n\n1 test, 0 benchmarks\n");
}

// The listing goes first, while no status file exists; after a run, the file's presence would no
// longer tell whether the listing had touched it.
TEST(BuildSystemProtocol, TheShardStatusFileIsTouchedForARunButNotForAListing) {
    const Scratch scratch;
    const auto status = scratch / "status";
    const Environment environment = {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"},
                                     {"TEST_SHARD_STATUS_FILE", status.string()}};
    scratch.run({"--list"}, environment);
    EXPECT_FALSE(fs::exists(status));
    const auto run = scratch.run({"--bench"}, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(fs::exists(status));
    // The file's existence is the whole signal, so it stays empty.
    EXPECT_EQ(fs::file_size(status), 0u);
    // A status file that cannot be written stops the suite before any test.
    const auto unwritable = (scratch / "no" / "status").string();
    // No test is named here: had the setting been accepted, the whole suite would have run, and
    // its report would show on standard output.
    const auto stopped = scratch.run({}, {{"TEST_SHARD_STATUS_FILE", unwritable}});
    EXPECT_EQ(stopped.exit_code, 101);
    // Not even the "running ... tests" line is printed before the refusal.
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(normalised(stopped.err),
              "\nthread 'main' (TID) panicked at POSITION:\nTEST_SHARD_STATUS_FILE is `" + unwritable +
                  "`, should be a file that can be written (" + missing_folder_description() +
                  ").\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n");
}

TEST(BuildSystemProtocol, UnusableShardSettingsStopTheSuiteBeforeAnyTest) {
    const Scratch scratch;
    const auto status = scratch / "status";
    const auto xml = scratch / "test.xml";
    const auto premature = scratch / "premature";
    const struct {
        Environment environment;
        std::string message;
    } cases[] = {
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is `3`, should be a whole number below TEST_TOTAL_SHARDS (3)."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
         "TEST_SHARD_INDEX is `-1`, should be a whole number below TEST_TOTAL_SHARDS (3)."},
        {{{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "-2"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `-2`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
        {{{"TEST_SHARD_INDEX", "1"}}, "TEST_SHARD_INDEX is `1`, but TEST_TOTAL_SHARDS is not set."},
        {{{"TEST_TOTAL_SHARDS", "2"}}, "TEST_TOTAL_SHARDS is `2`, but TEST_SHARD_INDEX is not set."},
        // A bad build-system pair is not hidden by a good test-framework one.
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "x"}, {"GTEST_TOTAL_SHARDS", "2"},
          {"GTEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is `x`, should be a whole number below TEST_TOTAL_SHARDS (2)."},
        {{{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}},
         "GTEST_SHARD_INDEX is `2`, should be a whole number below GTEST_TOTAL_SHARDS (2)."},
    };
    // Each case also asks for a status file, an XML file and a premature-exit file at usable
    // paths. The shard settings must therefore be checked before any of these is left on disk.
    for (const auto& c : cases) {
        Environment environment = c.environment;
        environment.emplace_back("TEST_SHARD_STATUS_FILE", status.string());
        environment.emplace_back("XML_OUTPUT_FILE", xml.string());
        environment.emplace_back("TEST_PREMATURE_EXIT_FILE", premature.string());
        const auto run = scratch.run({}, environment);
        EXPECT_EQ(run.exit_code, 101) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        // The whole of standard error is compared, so a second message or a warning beside the
        // expected one fails the case too.
        EXPECT_EQ(normalised(run.err), "\nthread 'main' (TID) panicked at POSITION:\n" + c.message +
                                           "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n");
        EXPECT_FALSE(fs::exists(status) || fs::exists(xml) || fs::exists(premature)) << c.message;
        // Nothing ran: the fake tool never started.
        EXPECT_FALSE(fs::exists(scratch / "log")) << c.message;
    }
    // A listing reads none of them.
    const auto listing = scratch.run({"--list", "--exact", "native_setup"}, cases[0].environment);
    // This is the environment with index 3 of 3 shards, which stopped a run in the loop above.
    EXPECT_EQ(listing.exit_code, 0);
}

// Each case starts from usable files and folders and makes one setting unusable. The refused run
// must then undo or avoid what the usable settings would have made.
TEST(BuildSystemProtocol, UnusableFilesAndFoldersStopTheSuiteBeforeAnyTestAndLeaveNothingBehind) {
    const Scratch scratch;
    const auto status = (scratch / "status").string();
    const auto xml = (scratch / "test.xml").string();
    const auto premature = (scratch / "premature").string();
    // Neither "made" nor "outputs" exists at first, so a refused run that had created the path
    // must take away both levels.
    const auto outputs = (scratch / "made" / "outputs").string();  // made by a run that goes ahead
    // The fake's script serves as a path that exists but is not a directory.
    const auto a_file = (scratch / "script").string();
    const auto in_no_folder = (scratch / "no" / "file").string();
    const struct {
        Environment changed;
        std::string message;
    } cases[] = {
        {{{"XML_OUTPUT_FILE", in_no_folder}},
         "XML_OUTPUT_FILE is `" + in_no_folder + "`, should be a file that can be written (" +
             missing_folder_description() + ")."},
        {{{"TEST_PREMATURE_EXIT_FILE", in_no_folder}},
         "TEST_PREMATURE_EXIT_FILE is `" + in_no_folder + "`, should be a file that can be written (" +
             missing_folder_description() + ")."},
        {{{"TEST_SHARD_STATUS_FILE", in_no_folder}},
         "TEST_SHARD_STATUS_FILE is `" + in_no_folder + "`, should be a file that can be written (" +
             missing_folder_description() + ")."},
        {{{"NATIVE_ZORL_HTML_REPORT", in_no_folder}},
         "NATIVE_ZORL_HTML_REPORT is `" + in_no_folder + "`, should be a file that can be written (" +
             missing_folder_description() + ")."},
        {{{"GITHUB_ACTIONS", "true"}, {"GITHUB_STEP_SUMMARY", in_no_folder}},
         "GITHUB_STEP_SUMMARY is `" + in_no_folder + "`, should be a file that can be written (" +
             missing_folder_description() + ")."},
        // A setting of the suite's own is refused as the runner's are.
        {{{"NATIVE_ZORL_TOOL_TIMEOUT", "0"}},
         "NATIVE_ZORL_TOOL_TIMEOUT is `0`, should be a positive whole number of seconds."},
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", a_file}},
         "TEST_UNDECLARED_OUTPUTS_DIR is `" + a_file + "`, should be a directory."},
        // Beneath a file, no folder can be made: the standard library finds the
        // file in the way before it asks the system (ENOTDIR, on Windows too).
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", a_file + "/outputs"}},
         "TEST_UNDECLARED_OUTPUTS_DIR is `" + a_file + "/outputs`, should be a directory that can be created (" +
             platform::IoError::from(std::make_error_code(std::errc::not_a_directory)).description() + ")."},
    };
    // A report left by an earlier run stays as it was when this one is refused.
    const std::string earlier_report = "<testsuites/>\n";
    // The cases share one scratch folder, so each of them also relies on the one before having
    // left no status file, outputs folder or log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Written anew for each case, so a run that emptied or replaced the report in one case
        // cannot affect the next.
        std::ofstream(xml, std::ios::binary) << earlier_report;
        const auto infrastructure = scratch / "infrastructure-failure";
        // The refusal before this one wrote this file. Without the removal, an old message could
        // be taken for one from this run.
        fs::remove(infrastructure);
        Environment environment = {{"TEST_SHARD_STATUS_FILE", status},
                                   {"XML_OUTPUT_FILE", xml},
                                   {"TEST_PREMATURE_EXIT_FILE", premature},
                                   {"TEST_UNDECLARED_OUTPUTS_DIR", outputs},
                                   {"TEST_INFRASTRUCTURE_FAILURE_FILE", infrastructure.string()}};
        for (const auto& [name, value] : c.changed) {
            // Takes out the usable value first, so the name has one entry from the case. A name
            // that is not in the list, such as GITHUB_ACTIONS, removes nothing and is simply
            // added.
            std::erase_if(environment, [&name](const auto& entry) { return entry.first == name; });
            environment.emplace_back(name, value);
        }
        const auto run = scratch.run({}, environment);
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(normalised(run.err), "\nthread 'main' (TID) panicked at POSITION:\n" + c.message +
                                           "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n");
        // XML_OUTPUT_FILE is usable in all cases but the first, so checking that it can be written
        // must not empty the report already there.
        EXPECT_EQ(test_files::read_file(scratch / "test.xml"), earlier_report);
        // The build system is told of a broken set-up, not of a failed test.
        EXPECT_EQ(test_files::read_file(infrastructure), c.message + "\n");
        EXPECT_FALSE(fs::exists(status));
        EXPECT_FALSE(fs::exists(premature));
        EXPECT_FALSE(fs::exists(scratch / "made"));
        // The suite does not make the missing parent folder of a file it was asked to write.
        EXPECT_FALSE(fs::exists(scratch / "no"));
        // Nothing ran: the fake tool never started.
        EXPECT_FALSE(fs::exists(scratch / "log"));
    }

    // A listing reads none of them, and makes nothing.
    const auto listing = scratch.run({"--list", "--exact", "native_setup"},
                                     {{"XML_OUTPUT_FILE", in_no_folder},
                                      {"TEST_UNDECLARED_OUTPUTS_DIR", outputs},
                                      {"TEST_PREMATURE_EXIT_FILE", premature}});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_FALSE(fs::exists(scratch / "made"));
    EXPECT_FALSE(fs::exists(premature));

    // A run that goes ahead makes the outputs folder, as a build system would
    // have, even when it keeps no home there.
    const auto infrastructure = scratch / "infrastructure-failure";
    // The last refused case left its message here, and the check below is that a run which goes
    // ahead writes none.
    fs::remove(infrastructure);
    const auto made = scratch.run({"--exact", "native_list_empty"},
                                  {{"TEST_UNDECLARED_OUTPUTS_DIR", outputs},
                                   {"TEST_INFRASTRUCTURE_FAILURE_FILE", infrastructure.string()}});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // Just the empty outputs folder: native_list_empty passes, so its home is not kept there.
    EXPECT_EQ(entries(scratch / "made"), std::vector<std::string>{"outputs"});
    EXPECT_FALSE(fs::exists(infrastructure));
}

// A report file the user named by a link: a refused run leaves the link and
// what it leads to as they were, whether that exists or not; a run that goes
// ahead writes through the link.
TEST(BuildSystemProtocol, ARefusedRunLeavesAReportLinkAndItsTargetAsTheyWere) {
    if constexpr (system_expectations::windows) {
        GTEST_SKIP() << "links are made by the POSIX build's test";
    }
    const Scratch scratch;
    const auto link = scratch / "test.xml";
    const auto target = scratch / "target.xml";
    const auto page_link = scratch / "page.html";
    const auto page_target = scratch / "pages" / "page.html";
    const auto in_no_folder = (scratch / "no" / "summary.md").string();
    // The target is relative, so it is resolved from the link's own folder, and reading the link
    // back gives "target.xml" rather than a full path.
    fs::create_symlink("target.xml", link);
    // Runs the suite, checks that it was refused and that the XML link still leads to the same
    // name, and returns standard error so that the caller can check which setting was named.
    const auto refused = [&](const Environment& environment) {
        const auto run = scratch.run({}, environment);
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "target.xml");
        return run.err;
    };
    // The XML path is usable and the summary path is not, so the refusal comes from a setting
    // other than the link. The summary file is paired with GITHUB_ACTIONS here to bring it into
    // use.
    const Environment unusable_summary = {{"XML_OUTPUT_FILE", link.string()},
                                          {"GITHUB_ACTIONS", "true"},
                                          {"GITHUB_STEP_SUMMARY", in_no_folder}};
    // The target not there: none is made.
    EXPECT_NE(refused(unusable_summary).find("GITHUB_STEP_SUMMARY is `" + in_no_folder + "`"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    // The target there: kept as it was.
    std::ofstream(target, std::ios::binary) << "<testsuites/>\n";
    refused(unusable_summary);
    // The same bytes as before: opening the link to test it must not truncate what it leads to.
    EXPECT_EQ(test_files::read_file(target), "<testsuites/>\n");
    // Made through one link, then refused by another's missing folder: the
    // file made goes again, and both links stay.
    fs::remove(target);
    // The folder "pages" is never made, so this link dangles and its target cannot be created
    // either.
    fs::create_symlink("pages/page.html", page_link);
    const auto err = refused({{"XML_OUTPUT_FILE", link.string()}, {"NATIVE_ZORL_HTML_REPORT", page_link.string()}});
    // The message names the link as the user gave it, not the path it leads to.
    EXPECT_NE(err.find("NATIVE_ZORL_HTML_REPORT is `" + page_link.string() + "`"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(page_target));
    EXPECT_TRUE(fs::is_symlink(page_link));
    // A run that goes ahead writes its report where the link leads.
    const auto run = scratch.run({"--exact", "native_list_empty"}, {{"XML_OUTPUT_FILE", link.string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The report went into the target; the link was not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(test_files::read_file(target).find("<testsuites"), std::string::npos);
}

// A build system's request to stop at the first failure acts as --fail-fast:
// one failed result, then the run ends. Without it, or with 0, every test runs.
TEST(BuildSystemProtocol, TheBuildSystemsFailFastRequestStopsTheRunAtItsFirstFailure) {
    const Scratch scratch;
    // Runs the whole suite and returns how many result lines say FAILED. The script serves just a
    // few tests, so each of the three runs has failures and ends with 101.
    const auto failed_results = [&scratch](const Environment& environment) {
        const auto run = scratch.run({"--test-threads", "1"}, environment);
        EXPECT_EQ(run.exit_code, 101) << run.err;
        std::size_t failed = 0;
        for (auto at = run.out.find("... FAILED\n"); at != std::string::npos; at = run.out.find("... FAILED\n", at + 1)) {
            ++failed;
        }
        return failed;
    };
    // With one thread no other test is under way when the first one fails, so the count is exactly
    // 1.
    EXPECT_EQ(failed_results({{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "1"}}), 1u);
    const std::size_t without = failed_results({});
    // More than one failure is needed, or the run with the request would look the same as the run
    // without it.
    EXPECT_GT(without, 1u);
    EXPECT_EQ(failed_results({{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "0"}}), without);
}

TEST(BuildSystemProtocol, TheJunitFileHoldsTheRunWithTimesWhileTheConsoleReportStaysAsChosen) {
    const Scratch scratch;
    // The first and second of these pass under the script and native_deliver fails, so the file
    // has both verdicts to show and the run ends with 101.
    const std::vector<std::string> arguments = {"--exact", "native_list_empty", "native_setup", "native_deliver",
                                                "--test-threads", "1"};
    // The same run without the XML file, as the measure for the console report.
    const auto plain = scratch.run(arguments);
    const auto xml = scratch / "test.xml";
    const auto run = scratch.run(arguments, {{"XML_OUTPUT_FILE", xml.string()}});
    // Elapsed times differ between the two runs, so the reports are compared after normalising.
    EXPECT_EQ(normalised(run.out), normalised(plain.out));
    EXPECT_EQ(run.err, plain.err);
    EXPECT_EQ(run.exit_code, 101);
    // The console checks above have already been made on Windows; only the reading back of the
    // file is skipped.
    if constexpr (system_expectations::windows) {
        GTEST_SKIP() << "the JUnit parser is the build machine's Python";
    }
    // Read back by a JUnit parser: a failure's text tells what the test ran
    // last (the home's name, made anew each run, left out).
    const std::string reader = R"(import re, sys
from junitparser import JUnitXml, Failure
for suite in JUnitXml.fromfile(sys.argv[1]):
    print(suite.name, suite.tests, suite.failures, suite.skipped)
    for case in suite:
        timed = case.time > 0 and case.time < 30
        verdict = "failed" if any(isinstance(r, Failure) for r in case.result) else "passed"
        print(case.classname, case.name, verdict, "timed" if timed else case.time, case._elem.get("file"))
        for result in case.result:
            print(re.sub("HOME=.*", "HOME=HOME", result.text))
)";
    platform::ProcessSpec parse;
    parse.program = "/usr/bin/python3";
    // Python passes what follows the -c text on as arguments, so the reader finds the report's
    // path in sys.argv[1].
    parse.arguments = {"-c", reader, xml.string()};
    const auto parsed = platform::run_process(parse);
    // Checked before the output, so that a Python error, such as a missing module, shows its own
    // text.
    EXPECT_EQ(parsed.err, "");
    // The first line reads as 3 tests, 1 failure and 0 skipped. The tests come in sorted order,
    // not that of the arguments. The 12 bytes of standard input are the 11 characters of "hello
    // world" and its newline.
    EXPECT_EQ(parsed.out,
              "native_zorl 3 1 0\n"
              "integration native_deliver failed timed suite/tests/native_zorl.cpp\n"
              "deliver stderr should contain 'SENT:recvr', got: \n"
              "at suite/tests/native_zorl.cpp:105:10\n"
              "\n"
              "last program run: zorl deliver recvr senderid\n"
              "environment: set HOME=HOME\n"
              "exit code: 0\n"
              "standard input (12 bytes):\n"
              "hello world\n"
              "standard output: empty\n"
              "standard error: empty\n"
              "integration native_list_empty passed timed suite/tests/native_zorl.cpp\n"
              "integration native_setup passed timed suite/tests/native_zorl.cpp\n");
}

TEST(BuildSystemProtocol, TestHomesGoUnderTheBuildSystemsTemporaryFolder) {
    const Scratch scratch;
    const auto bazel_tmp = scratch / "bazel-tmp";
    // Both tests pass, and homes of passed tests are not kept by default. Keeping all of them
    // makes the suite print where each one is.
    const auto run = scratch.run({"--exact", "native_list_empty", "native_setup"},
                                 {{"TEST_TMPDIR", bazel_tmp.string()}, {"NATIVE_ZORL_KEEP_HOMES", "all"}});
    EXPECT_EQ(run.exit_code, 0);
    // Nothing went to the system's temporary directory, which TMPDIR, TMP and TEMP still name:
    // TEST_TMPDIR comes first.
    EXPECT_EQ(entries(scratch / "tmp"), std::vector<std::string>{});
    const std::regex kept("kept the home of (native_list_empty|native_setup): (.*)");
    std::istringstream lines(run.err);
    std::size_t homes = 0;
    // Counts one home per line. A line of another kind ends the test at once, so standard error
    // holds nothing but these notices.
    for (std::string line; std::getline(lines, line); ++homes) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kept)) << run.err;
        // The home lies directly in the given folder, with no level in between.
        EXPECT_EQ(fs::path(match[2].str()).parent_path(), bazel_tmp);
    }
    EXPECT_EQ(homes, 2u);
    // One that is no folder stops the suite before any test.
    const auto missing = (scratch / "missing").string();
    const auto stopped = scratch.run({}, {{"TEST_TMPDIR", missing}});
    EXPECT_EQ(stopped.exit_code, 101);
    EXPECT_EQ(normalised(stopped.err),
              "\nthread 'main' (TID) panicked at POSITION:\nTEST_TMPDIR is `" + missing +
                  "`, should be an existing directory.\nnote: run with `BACKTRACE=1` environment variable to display "
                  "a backtrace\n");
}

TEST(BuildSystemProtocol, FailedHomesAreKeptInTheOutputsFolderUnderTheirTestsNames) {
    const Scratch scratch;
    const auto outputs = scratch / "outputs";
    const Environment environment = {{"TEST_TMPDIR", (scratch / "bazel-tmp").string()},
                                     {"TEST_UNDECLARED_OUTPUTS_DIR", outputs.string()}};
    // The first test passes and the other two fail, so two homes are expected in the outputs
    // folder and none for native_list_empty.
    const std::vector<std::string> arguments = {"--exact", "native_list_empty", "native_deliver", "native_reply"};
    const auto run = scratch.run(arguments, environment);
    EXPECT_EQ(run.exit_code, 101);
    // Kept or not, no home is left behind in the temporary folder.
    EXPECT_EQ(entries(scratch / "bazel-tmp"), std::vector<std::string>{});
    std::vector<std::string> kept_folders;
    // The layout is outputs, then a folder with the test's name, then the home, whose own name
    // begins with ".tmp".
    for (const auto& test : fs::directory_iterator(outputs)) {
        const auto homes = entries(test.path());
        // Guards the calls to front() below, which need at least one entry.
        ASSERT_FALSE(homes.empty());
        // The list is sorted and a folder comes before its contents, so the first entry is the
        // home itself and not a file within it.
        const auto home = test.path() / homes.front();
        EXPECT_TRUE(homes.front().starts_with(".tmp")) << homes.front();
        EXPECT_TRUE(fs::exists(home / ".claude" / "settings.json"));
        // The kept home also has a replay folder, with the arguments of the first recorded program
        // run under "01".
        EXPECT_TRUE(fs::exists(home / "replay" / "01" / "arguments"));
        kept_folders.push_back(test.path().filename().string());
        EXPECT_NE(run.err.find("kept the home of " + kept_folders.back() + ": " + home.string() + "\n"),
                  std::string::npos)
            << run.err;
    }
    // The directory iterator gives the folders in no fixed order.
    std::sort(kept_folders.begin(), kept_folders.end());
    EXPECT_EQ(kept_folders, (std::vector<std::string>{"native_deliver", "native_reply"}));

    // NATIVE_ZORL_KEEP_HOMES still decides when it is set.
    fs::remove_all(outputs);
    fs::create_directory(outputs);
    Environment never = environment;
    // The outputs folder is still set, so this shows the explicit setting overruling the default
    // of keeping failed homes there.
    never.emplace_back("NATIVE_ZORL_KEEP_HOMES", "never");
    const auto unkept = scratch.run(arguments, never);
    // With nothing kept there is no notice about a home, even though two tests failed.
    EXPECT_EQ(unkept.err, "");
    EXPECT_EQ(entries(outputs), std::vector<std::string>{});
}

TEST(BuildSystemProtocol, ThePrematureExitFileExistsDuringARunAndAfterAKillButNotAfterANormalEnd) {
    // The sleep holds the run open long enough for the watcher to see the file and for the kill to
    // land. This is an ordinary string, so the doubled backslash gives the script a written \n,
    // while the last \n is a real line end.
    const Scratch scratch("list | sleep 2000 | stderr No zorls.\\n\n");
    const auto premature = scratch / "premature";
    const Environment environment = {{"TEST_PREMATURE_EXIT_FILE", premature.string()}};
    // Both flags are shared with the watcher thread, so they are atomic.
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    // The run below blocks this thread until the suite has ended, so another thread has to look
    // for the file in the meantime.
    std::thread watcher([&] {
        // Ends as soon as the file was seen or the run is over. The 20 milliseconds between looks
        // are short beside the time the script holds the run open.
        while (!done && !seen) {
            seen = fs::exists(premature);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto run = scratch.run({"--exact", "native_list_empty"}, environment);
    // Has to come before the join: if the file never appeared, the watcher would otherwise loop on
    // and the join would not return.
    done = true;
    watcher.join();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(seen);
    // The watcher saw the file and it is gone now, so the suite itself removed it at the end.
    EXPECT_FALSE(fs::exists(premature));
    // A failed test is still a normal end.
    const auto failed = scratch.run({"--exact", "native_setup"}, environment);
    EXPECT_EQ(failed.exit_code, 101);
    EXPECT_FALSE(fs::exists(premature));

    // Killed while its test runs.
    fs::remove(scratch / "log");
    auto spec = scratch.suite({"--exact", "native_list_empty"}, environment);
    // Longer than the suite should need to start its test, yet shorter than the script's sleep, so
    // the limit runs out while the tool is still busy.
    spec.time_limit = std::chrono::milliseconds(1200);
    const auto killed = platform::run_process(spec);
    EXPECT_TRUE(killed.timed_out);
    // The kill came while the tool ran, well inside the run.
    ASSERT_TRUE(fs::exists(scratch / "log"));
    // A killed process gets no chance to clean up, so the file stays and tells the build system
    // that the run did not finish.
    EXPECT_TRUE(fs::exists(premature));
}

}  // namespace
