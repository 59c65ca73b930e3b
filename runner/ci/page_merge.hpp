#pragma once
/// One page for a run split into shards: the pages the shards wrote
/// (report_html.cpp) brought together. Each shard's head (its summary and
/// what it says of the run) is kept, and every test of every shard is listed
/// once, the failed ones first, as a single run's page lists them. The
/// shards' timelines are left out: their clocks are not one.
///
/// Nothing a tool printed can stand for the page's own markup: a page writes
/// every "<" of a text as a reference. So the pages are cut at that markup
/// alone, and a file that is not such a page is refused.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

struct PageMergeError {
    std::string message;
};

/// The merged page of `pages`, each the whole text of a shard's page, named
/// by the matching entry of `names` in errors.
std::variant<std::string, PageMergeError> merged_page(const std::vector<std::string>& pages,
                                                      const std::vector<std::string>& names);

}  // namespace runner
