#pragma once
// The job summary read as GitHub reads it: rendered by cmark-gfm, GitHub's own
// Markdown library, with raw HTML let through, so that any HTML a tool slipped
// past the fences would show as a tag of its own.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report_test_support.hpp"

namespace markdown_check {

inline std::string render(const std::string& markdown) {
    static const std::string program = report_test::find_tool("cmark-gfm");
    return report_test::run_checker(program, "cmark-gfm", {"--unsafe", "-e", "table"}, markdown);
}

/// The names of the HTML elements the page holds, closing tags included.
inline std::set<std::string> element_names(std::string_view html) {
    std::set<std::string> names;
    for (auto at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        auto end = html.find_first_of(" >", at);
        names.insert(std::string(html.substr(at + 1, end - at - 1)));
    }
    return names;
}

inline std::string unescaped_html(std::string_view text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '&') {
            for (const auto& [entity, character] :
                 {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}}) {
                if (text.substr(at).starts_with(entity)) {
                    plain += character;
                    at += std::string_view(entity).size() - 1;
                    goto next;
                }
            }
        }
        plain += text[at];
    next:;
    }
    return plain;
}

/// The texts of the page's code blocks, in order, as a reader sees them.
inline std::vector<std::string> code_blocks(std::string_view html) {
    std::vector<std::string> blocks;
    for (auto at = html.find("<pre><code"); at != std::string_view::npos; at = html.find("<pre><code", at + 1)) {
        const auto start = html.find('>', at + 5) + 1;
        const auto end = html.find("</code></pre>", start);
        blocks.push_back(unescaped_html(html.substr(start, end - start)));
    }
    return blocks;
}

/// What a code block shows of `text`: line ends made line feeds, NUL made
/// U+FFFD, as CommonMark reads them, and a line feed at the end.
inline std::string as_code_block(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            shown += '\n';
            if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
        } else if (text[at] == '\0') {
            shown += "\xEF\xBF\xBD";
        } else {
            shown += text[at];
        }
    }
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    return shown;
}

/// The elements a summary may hold: headings, paragraphs, tables, code and
/// the folds of its failures.
inline const std::set<std::string> summary_elements = {
    "h2", "/h2", "h3", "/h3", "details", "/details", "summary", "/summary", "b", "/b", "p", "/p", "pre", "/pre", "code", "/code",
    "table", "/table", "thead", "/thead", "tbody", "/tbody", "tr", "/tr", "th", "/th", "td", "/td"};

}  // namespace markdown_check

// cmark-gfm is a program of the build host, which the tests of a Windows
// build, run by a Windows loader, cannot start: what comes before it in a test
// is still checked.
#define SKIP_MARKDOWN_READER_ON_WINDOWS() \
    if (system_expectations::windows)     \
    GTEST_SKIP() << "cmark-gfm is a program of the build host; a Windows process cannot start it"
