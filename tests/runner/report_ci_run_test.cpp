// The CI reports of a whole run of the suite against the scripted fake tool,
// as GitHub Actions asks for them: a tool that prints 4 MiB of mixed bytes,
// HTML and backticks, four times the summary's bound and all of it in the
// failure's message, still gives a job summary within GitHub's bound whose
// fences hold, and one annotation line; the console's report and the exit
// status are those of a run without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "markdown_checks.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "tests/file_contents.hpp"
#include "tests/suite/test_programs.hpp"
#include "tests/system_expectations.hpp"

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        std::random_device random;
        do {
            path_ = fs::temp_directory_path() / ("report_ci_run_test." + std::to_string(random()));
        } while (!fs::create_directory(path_));
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// One repetition of what the tool prints: HTML, runs of backticks and tildes,
// a fence's close, invalid bytes, a NUL, a carriage return, and a character
// cut at the pattern's end, which the next one does not complete.
const std::string pattern_escaped =
    R"(<script>alert(1)</script> ```` ~~~\n```\n\xff\xfe\x00 caf\xc3\xa9 </code></pre>\x0d\n\xe2\x9c)";
// A little over 4 MiB, ending inside a repetition, right after its
// "</code></pre>".
constexpr std::uint64_t tool_output = (std::uint64_t{4} << 20) + 58;

platform::ProcessResult run_suite(const Scratch& scratch, std::string_view rule, bool github,
                                  std::vector<std::string> arguments = {"--exact", "native_list_empty"},
                                  const std::vector<std::pair<std::string, std::optional<std::string>>>& more = {}) {
    {
        std::ofstream script(scratch.path() / "script", std::ios::binary);
        script << rule << "\n";
    }
    platform::ProcessSpec spec;
    spec.program = test_programs::native_zorl_fake;
    spec.arguments = std::move(arguments);
    spec.environment = {
        {"FAKE_ZORL_SCRIPT", (scratch.path() / "script").string()},
        {"FAKE_ZORL_LOG", std::nullopt},
        {"FAKE_ZORL_PIDS", std::nullopt},
        {"TMPDIR", scratch.path().string()},
        {"TMP", scratch.path().string()},
        {"TEMP", scratch.path().string()},
        {"TEST_THREADS", std::nullopt},
        {"TEST_NOCAPTURE", std::nullopt},
        {"BACKTRACE", std::nullopt},
        // The message of the failure holds the whole stream.
        {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", "8M"},
        {"NATIVE_ZORL_TOOL_OUTPUT_LIMIT", "8M"},
        {"NATIVE_ZORL_SOURCE_ROOT", std::nullopt},
        {"TEST_TARGET", std::nullopt},
        {"GITHUB_ACTIONS", github ? std::optional<std::string>("true") : std::nullopt},
        {"GITHUB_STEP_SUMMARY",
         github ? std::optional<std::string>((scratch.path() / "summary.md").string()) : std::nullopt},
    };
    spec.environment.insert(spec.environment.end(), more.begin(), more.end());
    return platform::run_process(spec);
}

// The names of the suite's tests, in the order it lists them.
std::vector<std::string> suite_tests() {
    platform::ProcessSpec spec;
    spec.program = test_programs::native_zorl_fake;
    spec.arguments = {"--list"};
    const auto listing = platform::run_process(spec);
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    const std::string_view kind = ": test";
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(kind)) {
            names.push_back(line.substr(0, line.size() - kind.size()));
        }
    }
    EXPECT_TRUE(listing.out.ends_with("\n\n" + std::to_string(names.size()) + " tests, 0 benchmarks\n")) << listing.out;
    return names;
}

// Against `* | exit 1`, every test fails but these two, which expect the
// tool to fail.
constexpr std::size_t passing_against_a_failing_tool = 2;

TEST(CiReportsOfARun, FloodOfMixedBytesKeepsTheSummaryBoundedAndItsFencesWhole) {
    Scratch scratch;
    const std::string earlier = "Written earlier in the step.\n\n";
    {
        std::ofstream(scratch.path() / "summary.md", std::ios::binary) << earlier;
    }
    const auto run = run_suite(scratch, "list | repeat stderr " + std::to_string(tool_output) + " " + pattern_escaped,
                               true);
    EXPECT_EQ(run.exit_code, 101);

    const std::string file = test_files::read_file(scratch.path() / "summary.md");
    ASSERT_TRUE(file.starts_with(earlier));
    EXPECT_LE(file.size(), 1'000'000u);
    const std::string summary = file.substr(earlier.size());
    ASSERT_TRUE(platform::is_valid_utf8(summary));
    EXPECT_TRUE(summary.starts_with("## native\\_zorl: FAILED\n\n")) << summary.substr(0, 200);

    SKIP_MARKDOWN_READER_ON_WINDOWS();
    const std::string html = markdown_check::render(summary);
    EXPECT_EQ(markdown_check::element_names(html), markdown_check::summary_elements) << html.substr(0, 2000);
    const auto blocks = markdown_check::code_blocks(html);
    // The failure's text, then the tool run it shows: its command, and its
    // standard error (its standard output is empty).
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1], "zorl list\n");
    EXPECT_TRUE(blocks[2].starts_with("<script>alert(1)</script> ```` ~~~")) << blocks[2].substr(0, 200);
    EXPECT_NE(blocks[2].find(" bytes left out \xE2\x80\xA6\n"), std::string::npos);
    const std::string& message = blocks[0];
    const std::string head = "list_empty stderr should contain 'No zorls.', got: <script>alert(1)</script> ```` ~~~\n";
    EXPECT_TRUE(message.starts_with(head)) << message.substr(0, 200);
    EXPECT_NE(message.find(" bytes left out \xE2\x80\xA6\n"), std::string::npos);
    EXPECT_TRUE(message.ends_with("</code></pre>\n")) << message.substr(message.size() - 200);

    // One annotation, on one line, bounded too.
    const std::string& errors = run.err;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), errors.size() - 1);
    EXPECT_TRUE(errors.starts_with("::error title=native_list_empty,file=suite/tests/native_zorl.cpp,line="))
        << errors.substr(0, 200);
    EXPECT_LT(errors.size(), 64u * 1024);
}

TEST(CiReportsOfARun, ConsoleReportAndStatusAreThoseOfARunWithout) {
    Scratch scratch;
    const std::string rule = "list | exit 3 | stderr <b>oops</b>```\\n";
    const auto plain = run_suite(scratch, rule, false);
    const auto github = run_suite(scratch, rule, true);
    EXPECT_EQ(github.exit_code, plain.exit_code);
    EXPECT_EQ(plain.exit_code, 101);
    // The console's report differs only in the failure's thread id and the time.
    const auto normalised = [](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, std::regex(R"(' \(\d+\) panicked)"), "' (ID) panicked"),
                                  std::regex(R"(finished in \d+\.\d\ds)"), "finished in TIME");
    };
    EXPECT_EQ(normalised(github.out), normalised(plain.out));
    EXPECT_NE(normalised(plain.out).find("' (ID) panicked"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err, "");
    EXPECT_TRUE(github.err.starts_with("::error title=native_list_empty,")) << github.err;
    EXPECT_TRUE(github.err.ends_with("::assertion `left == right` failed: list empty should exit 0%0A  left: 3%0A "
                                     "right: 0%0A%0AThe last tool run before the failure:%0Azorl list%0AIt ended "
                                     "with exit code 3.\n"))
        << github.err;
}

// The runner trims a line's blanks and reads "::name::" and "##[name]" lines
// from standard output as commands.
bool read_as_command(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    return start != std::string_view::npos &&
           (line.substr(start).starts_with("::") || line.substr(start).starts_with("##["));
}

// A tool that prints workflow commands, the frame's own among them: on
// standard output, every line that the runner would act on stands inside the
// suite's frame, whose token is not the tool's; without the frame's lines the
// report is that of a run outside GitHub Actions.
TEST(CiReportsOfARun, WorkflowCommandsAToolPrintsStayInsideTheSuitesStopCommandsFrame) {
    Scratch scratch;
    const std::string commands =
        R"(::error file=forged.cpp,line=7::X\n::stop-commands::tok\n  ::warning::indented\n##[error]old\n::tok::\n)";
    // The failure's message shows standard error from "got: " on: the first
    // line follows those words, the other four are lines of their own.
    const std::string rule = "list | stderr " + commands;
    const auto plain = run_suite(scratch, rule, false);
    const auto github = run_suite(scratch, rule, true);
    EXPECT_EQ(github.exit_code, 101);

    std::string unframed;
    std::string token;
    std::size_t frames = 0;
    std::size_t framed_commands = 0;
    std::istringstream lines(github.out);
    for (std::string line; std::getline(lines, line);) {
        if (token.empty() && line.starts_with("::stop-commands::")) {
            token = line.substr(17);
            EXPECT_EQ(token.size(), 32u) << line;
            ++frames;
        } else if (!token.empty() && line == "::" + token + "::") {
            token.clear();
        } else {
            if (token.empty()) {
                EXPECT_FALSE(read_as_command(line)) << "outside the frame: " << line;
            } else if (read_as_command(line)) {
                ++framed_commands;
            }
            unframed += line + "\n";
        }
    }
    EXPECT_TRUE(token.empty()) << "a frame left open";
    EXPECT_GE(frames, 1u);
    EXPECT_EQ(framed_commands, 4u) << github.out;
    const auto normalised = [](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, std::regex(R"(' \(\d+\) panicked)"), "' (ID) panicked"),
                                  std::regex(R"(finished in \d+\.\d\ds)"), "finished in TIME");
    };
    EXPECT_EQ(normalised(unframed), normalised(plain.out));
    // The suite's own annotation still reaches the runner, on standard error.
    EXPECT_TRUE(github.err.starts_with("::error title=native_list_empty,")) << github.err;
}

// The worst bytes for the page: each becomes a 27-byte mark. Every test's
// tool prints 32 KiB of them on both streams, at the default excerpt and at
// a 4 MiB one; the page keeps within the bounds docs/page.md states, counted
// as written.
TEST(CiReportsOfARun, ThePageKeepsItsBoundsWhenEveryByteIsEscaped) {
    Scratch scratch;
    const std::string rule = "* | exit 1 | repeat stdout 32768 \\x01 | repeat stderr 32768 \\x01";
    // 12 MiB of failed tests' details and 4 MiB of the others', plus 64 KiB
    // and 8 KiB for each test.
    const std::size_t tests = suite_tests().size();
    const std::size_t bound = (std::size_t{16} << 20) + (64 << 10) + tests * (8 << 10);
    for (const char* excerpt : {"32K", "4M"}) {
        SCOPED_TRACE(excerpt);
        const auto page = scratch.path() / "page.html";
        const auto run = run_suite(scratch, rule, false, {},
                                   {{"NATIVE_ZORL_HTML_REPORT", page.string()},
                                    {"NATIVE_ZORL_TOOL_OUTPUT_EXCERPT", excerpt}});
        EXPECT_EQ(run.exit_code, 101);
        const std::string text = test_files::read_file(page);
        EXPECT_LE(text.size(), bound);
        // All but the two tests whose tool should fail this way failed, and
        // the page holds the marks, not the bytes.
        const std::string failed = std::to_string(tests - passing_against_a_failing_tool) + " failed";
        EXPECT_NE(text.find(">" + failed + "</span>"), std::string::npos) << text.substr(0, 4000);
        RecordProperty(std::string("page_bytes_") + excerpt, std::to_string(text.size()));
        EXPECT_EQ(text.find('\x01'), std::string::npos);
        EXPECT_NE(text.find("<span class=\"c\">\\x01</span>"), std::string::npos);
        EXPECT_TRUE(text.ends_with("</body></html>\n"));
        // The page names the tool it tested, the suite, the host and the start.
        EXPECT_NE(text.find("<dl class=\"run\"><dt>tool</dt><dd>"), std::string::npos);
        for (const char* name : {"suite version", "host", "started"}) {
            EXPECT_NE(text.find(std::string("<dt>") + name + "</dt><dd>"), std::string::npos) << name;
        }
    }
}

// A failed test's kept home, its page and its replay scripts, linked from the
// run's page beside them, as they lie in an artifact of both.
TEST(CiReportsOfARun, ThePageLinksAFailedTestsKeptHomeAndReplayRelativeToItself) {
    Scratch scratch;
    const auto page = scratch.path() / "page.html";
    const auto run = run_suite(scratch, "list | stderr \\x1B[1mno\\x1B[0m", false, {"--exact", "native_list_empty"},
                               {{"NATIVE_ZORL_HTML_REPORT", page.string()}, {"NATIVE_ZORL_KEEP_HOMES", "failed"}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string text = test_files::read_file(page);
    const auto files = text.find("<p class=\"files\">");
    ASSERT_NE(files, std::string::npos) << text;
    std::vector<std::string> links;
    const std::string href = "<a href=\"";
    for (auto at = text.find(href, files); at != std::string::npos && at < text.find("</p>", files);
         at = text.find(href, at + 1)) {
        links.push_back(text.substr(at + href.size(), text.find('"', at + href.size()) - at - href.size()));
    }
    ASSERT_EQ(links.size(), 3u);
    const std::vector<std::string> names = {"index.html", "replay.sh", "replay.cmd"};
    for (std::size_t index = 0; index < links.size(); ++index) {
        EXPECT_TRUE(links[index].starts_with(".tmp")) << links[index];
        EXPECT_TRUE(links[index].ends_with("/replay/" + names[index])) << links[index];
        EXPECT_TRUE(fs::is_regular_file(scratch.path() / links[index])) << links[index];
    }
}

// The names of the tests a page lists, in its order.
std::vector<std::string> listed_tests(const std::string& page) {
    std::vector<std::string> names;
    const std::string start = "<span class=\"name\">";
    for (auto at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        const auto from = at + start.size();
        names.push_back(page.substr(from, page.find('<', from) - from));
    }
    return names;
}

platform::ProcessResult merge_pages(std::vector<std::string> arguments) {
    platform::ProcessSpec spec;
    spec.program = NATIVE_ZORL_PAGES;
    spec.arguments = std::move(arguments);
    return platform::run_process(spec);
}

// Three shards write a page each; merged, the page lists every test once,
// the failed ones first, and keeps each shard's head.
TEST(CiReportsOfARun, TheMergedPageOfThreeShardsShowsEveryTestOnce) {
    Scratch scratch;
    const std::string rule = "* | exit 1 | stderr \\x1B[31mred\\x1B[0m\\n";
    const auto tests = suite_tests();
    constexpr std::size_t shards = 3;
    std::vector<std::string> arguments = {(scratch.path() / "all.html").string()};
    for (std::size_t shard = 0; shard < shards; ++shard) {
        const auto page = scratch.path() / ("shard-" + std::to_string(shard) + ".html");
        const auto run = run_suite(scratch, rule, false, {},
                                   {{"TEST_TOTAL_SHARDS", std::to_string(shards)},
                                    {"TEST_SHARD_INDEX", std::to_string(shard)},
                                    {"NATIVE_ZORL_HTML_REPORT", page.string()}});
        EXPECT_EQ(run.exit_code, 101);
        // A shard runs every third test of the listing, from its own index.
        std::vector<std::string> own;
        for (std::size_t position = shard; position < tests.size(); position += shards) {
            own.push_back(tests[position]);
        }
        auto listed = listed_tests(test_files::read_file(page));
        std::sort(listed.begin(), listed.end());
        std::sort(own.begin(), own.end());
        EXPECT_EQ(listed, own) << "shard " << shard;
        arguments.push_back(page.string());
    }
    const auto merged = merge_pages(arguments);
    EXPECT_EQ(merged.exit_code, 0) << merged.err;
    const std::string page = test_files::read_file(scratch.path() / "all.html");
    auto names = listed_tests(page);
    std::sort(names.begin(), names.end());
    auto every_test = tests;
    std::sort(every_test.begin(), every_test.end());
    EXPECT_EQ(names, every_test);
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const std::size_t failed = tests.size() - passing_against_a_failing_tool;
    EXPECT_NE(page.find("<title>A run of 3 shards: " + std::to_string(failed) + " of " + std::to_string(tests.size()) +
                        " tests failed</title>"),
              std::string::npos);
    for (const char* shard : {"shard 1 of 3", "shard 2 of 3", "shard 3 of 3"}) {
        EXPECT_NE(page.find(std::string("<span class=\"shard\">") + shard + "</span>"), std::string::npos) << shard;
    }
    // Anchors numbered anew, the failed tests first.
    const auto anchor = [](std::size_t number) { return "id=\"t" + std::to_string(number) + "\""; };
    EXPECT_NE(page.find("<details class=\"test failed\" " + anchor(failed) + " open>"), std::string::npos);
    EXPECT_NE(page.find("<details class=\"test passed\" " + anchor(failed + 1) + ">"), std::string::npos);
    EXPECT_EQ(page.find(anchor(tests.size() + 1)), std::string::npos);
    EXPECT_EQ(page.find('\x1B'), std::string::npos);

    // A file that is no run's page is refused, and nothing is written.
    std::ofstream(scratch.path() / "other.html") << "<!DOCTYPE html>\n<p>hello</p>\n";
    const auto refused = merge_pages({(scratch.path() / "none.html").string(), arguments[1],
                                      (scratch.path() / "other.html").string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "error: `" + (scratch.path() / "other.html").string() +
                                          "` is not a run's page of this version: it does not start and end as "
                                          "one.\n");
    EXPECT_FALSE(fs::exists(scratch.path() / "none.html"));
}

}  // namespace
