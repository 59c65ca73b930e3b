/*
 * Joins the pages of a run's shards into one by cutting their text at fixed markers, without
 * parsing HTML. read_shard checks a page and takes out its head and its tests; merged_page sorts
 * the tests of all shards together, writes a new summary, then each shard's head and every test
 * under a new number. The pieces are views into the caller's pages, which must stay unchanged
 * until the merged text is built. The markers must match what page.cpp and append_page_start
 * write, byte for byte, and the first page that does not fit ends the merge with an error.
 */
#include "runner/ci/page_merge.hpp"

#include <algorithm>
#include <cstddef>

#include "runner/ci/page_pieces.hpp"

namespace runner {

namespace {

constexpr std::string_view body_start = "</style></head>\n<body>\n";
constexpr std::string_view header_end = "</header>\n";
constexpr std::string_view tests_start = "<h2>Tests</h2>\n";
constexpr std::string_view page_end = "</body></html>\n";
constexpr std::string_view test_start = "<details class=\"test ";
// A test is taken to end at the first of these, so its details must not hold this tag followed by
// a line feed.
constexpr std::string_view test_end = "</details>\n";
constexpr std::string_view name_start = "<span class=\"name\">";

struct Test {
    std::string_view block;
    bool failed;
    std::string_view name;  // as the page wrote it, escaped
};

struct Shard {
    std::string_view head;
    std::vector<Test> tests;
};

// What every page of the runner starts with, up to its title.
std::string page_prefix() {
    std::string start;
    // Taken from the function that starts every page, so the check in read_shard follows a change
    // there by itself. The cut comes before the title, which differs from run to run.
    html::append_page_start(start, "");
    return start.substr(0, start.find("<title>"));
}

std::variant<Shard, PageMergeError> read_shard(std::string_view page, const std::string& name) {
    const auto refused = [&name](std::string_view what) {
        return PageMergeError{"`" + name + "` is not a run's page of this version: " + std::string(what) + "."};
    };
    static const std::string prefix = page_prefix();
    if (!page.starts_with(prefix) || !page.ends_with(page_end)) {
        return refused("it does not start and end as one");
    }
    Shard shard;
    const auto body = page.find(body_start);
    const auto head_end = page.find(header_end);
    const auto tests = page.find(tests_start);
    // The order counts as much as the presence: the length of the head is a difference of these
    // positions and would wrap around if they were swapped.
    if (body == std::string_view::npos || head_end == std::string_view::npos || tests == std::string_view::npos ||
        head_end < body || tests < head_end) {
        return refused("its head or its tests are missing");
    }
    shard.head = page.substr(body + body_start.size(), head_end - body - body_start.size());
    if (!shard.head.starts_with("<header>")) {
        return refused("its head is missing");
    }
    shard.head.remove_prefix(std::string_view("<header>").size());
    // What lies between the head and this heading, the timeline, is dropped, so no bar is left
    // that links to an old number.
    std::string_view rest = page.substr(tests + tests_start.size());
    rest.remove_suffix(page_end.size());
    // Each turn takes one test off the front, so the blocks must follow each other with nothing
    // between them. A page with no tests passes and gives an empty list.
    while (!rest.empty()) {
        const auto end = rest.find(test_end);
        if (!rest.starts_with(test_start) || end == std::string_view::npos) {
            return refused("a test's part is cut");
        }
        Test test{rest.substr(0, end + test_end.size()), rest.substr(test_start.size()).starts_with("failed"), {}};
        const auto id = test.block.find(" id=\"t");
        // The id has to be in the opening tag, where merged_page replaces it; the same characters
        // further on, in the test's details, do not count.
        if (id == std::string_view::npos || id > test.block.find('>')) {
            return refused("a test has no anchor");
        }
        const auto at = test.block.find(name_start);
        // If the name's start is missing, this search begins at npos and finds nothing, and the
        // check below refuses the page.
        const auto name_end = test.block.find("</span>", at);
        if (at == std::string_view::npos || name_end == std::string_view::npos) {
            return refused("a test has no name");
        }
        test.name = test.block.substr(at + name_start.size(), name_end - at - name_start.size());
        shard.tests.push_back(test);
        rest.remove_prefix(test.block.size());
    }
    return shard;
}

}  // namespace

std::variant<std::string, PageMergeError> merged_page(const std::vector<std::string>& pages,
                                                      const std::vector<std::string>& names) {
    std::vector<Shard> shards;
    std::vector<Test> tests;
    std::size_t size = 0;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        // A page without a name of its own is called by its position, counted from 1.
        auto shard = read_shard(pages[index], index < names.size() ? names[index] : std::to_string(index + 1));
        if (auto* error = std::get_if<PageMergeError>(&shard)) {
            return std::move(*error);
        }
        shards.push_back(std::get<Shard>(shard));
        tests.insert(tests.end(), shards.back().tests.begin(), shards.back().tests.end());
        size += pages[index].size();
    }
    // Failed tests come first, as on a single page. Names are compared in their escaped form, and
    // equal ones stay in the order of their shards.
    std::stable_sort(tests.begin(), tests.end(), [](const Test& a, const Test& b) {
        if (a.failed != b.failed) {
            return a.failed;
        }
        return a.name < b.name;
    });
    const auto failed = static_cast<std::size_t>(std::count_if(tests.begin(), tests.end(), [](const Test& test) {
        return test.failed;
    }));
    // A test's block is read only for whether it failed, so passed and ignored tests are counted
    // together.
    const std::string counts = failed == 0 ? "all " + std::to_string(tests.size()) + " tests passed or were ignored"
                                           : std::to_string(failed) + " of " + std::to_string(tests.size()) +
                                                 " tests failed";
    std::string page;
    page.reserve(size + 4096);
    html::append_page_start(page, "A run of " + std::to_string(shards.size()) + " shards: " + counts);
    page += "<header><h1>A run of " + std::to_string(shards.size()) + " shards</h1><p class=\"summary\">";
    page += failed == 0 ? counts : "<span class=\"failed-count\">" + counts + "</span>";
    page += "</p></header>\n";
    for (std::size_t index = 0; index < shards.size(); ++index) {
        // A shard's head, its title a level down.
        std::string head(shards[index].head);
        const auto title_end = head.find("</h1>");
        if (head.starts_with("<h1>") && title_end != std::string::npos) {
            // 4 and 5 are the lengths of the opening and closing tags: in "<h1>suite</h1>" the
            // closing tag is at 9, so the title is the 5 characters from 4 on.
            head = "<h3>" + head.substr(4, title_end - 4) + "</h3>" + head.substr(title_end + 5);
        }
        page += "<section class=\"shard\">" + head + "</section>\n";
    }
    page += tests_start;
    for (std::size_t index = 0; index < tests.size(); ++index) {
        // The part's anchor, numbered anew: "<details class="test ..." id="tN"".
        std::string_view block = tests[index].block;
        const auto id = block.find(" id=\"t");
        // The search starts after the 6 characters of ` id="t`, so it finds the quote that closes
        // the id. A block with id t7 that is now third is copied up to its id, given t3, and
        // copied on from behind that quote.
        const auto id_end = block.find('"', id + 6);
        page += block.substr(0, id);
        page += " id=\"t" + std::to_string(index + 1) + "\"";
        page += block.substr(id_end + 1);
    }
    page += page_end;
    return page;
}

}  // namespace runner
