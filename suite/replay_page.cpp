/*
 * Builds one HTML page from a replay plan: a header with links relative to the replay folder, the
 * failure if there is one, then a list with the plan's steps in order. The plan gives the order
 * and the run indexes, while the process steps passed beside it give what is shown of a run.
 * Names, paths and event texts go through the html helpers; only fixed markup is appended
 * directly.
 */
#include "suite/replay_page.hpp"

#include <cstddef>

#include "runner/ci/page_pieces.hpp"

namespace suite {

namespace {

// A test with many loud runs still gives a page a browser opens.
constexpr std::size_t page_bound = std::size_t{16} << 20;

void append_event(std::string& page, const std::string& text) {
    page += "<li class=\"event note\">";
    runner::html::append_text(page, text);
    page += "</li>\n";
}

}  // namespace

std::string replay_page(const ReplayPlan& plan, const std::vector<runner::ProcessStep>& runs,
                        runner::ProcessStep::Clock::time_point since, const runner::TestFailure* failure) {
    namespace html = runner::html;
    std::string page;
    html::append_page_start(page, "replay of " + plan.test);
    page += "<header><h1>";
    html::append_text(page, plan.test);
    page += "</h1><p class=\"summary\">The tool runs of this test, as the files of this folder hold them. Home: <code>";
    html::append_text(page, plan.home);
    page += "</code>; tool: <code>";
    html::append_text(page, plan.tool);
    page += "</code>. Run them again with <a href=\"replay.sh\">replay.sh</a> or <a href=\"replay.cmd\">replay.cmd</a>, "
            "from the home as it was before the first: <a href=\"initial-home/\">initial-home/</a>.</p></header>\n";
    if (failure != nullptr) {
        page += "<h2>Failure</h2><p class=\"where\">at <code>";
        html::append_text(page, std::string(failure->where().file) + ":" + std::to_string(failure->where().line) +
                                    ":" + std::to_string(failure->where().column));
        page += "</code></p>";
        html::append_preformatted(page, failure->message(), "failure");
        page += "\n";
    }
    page += "<h2>Tool runs</h2><ol class=\"steps replay\">\n";
    for (const ReplayStep& step : plan.steps) {
        // Checked before a step is added, not after, so the last step let in may carry the page
        // past 16777216 bytes. This exit has to close the list and the page itself.
        if (page.size() >= page_bound) {
            page += "</ol><p class=\"note\">[left out: the rest; this page holds no more. The folders hold every "
                    "run.]</p>\n";
            html::append_page_end(page);
            return page;
        }
        // Index 0 gives "01". A pause keeps the default index 0, and its case leaves the name
        // unused.
        const std::string name = run_folder_name(step.run);
        switch (step.kind) {
        case ReplayStep::Kind::Run:
        case ReplayStep::Kind::Start:
            // The same index serves the plan's runs and this vector; a step past its end adds no
            // item. A background run appears where it started, so its later wait adds just a note.
            if (step.run < runs.size()) {
                html::append_process_step(page, runs[step.run], name, since, name + "/");
            }
            break;
        case ReplayStep::Kind::Wait: append_event(page, "the test waited for " + name); break;
        case ReplayStep::Kind::Abandon:
            append_event(page, "the test ended before it waited for " + name + ", and the suite killed it");
            break;
        case ReplayStep::Kind::Pause:
            append_event(page, "the test paused " + std::to_string(step.pause.count()) + " ms");
            break;
        }
    }
    page += "</ol>\n";
    html::append_page_end(page);
    return page;
}

}  // namespace suite
