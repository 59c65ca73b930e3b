/*
 * Turns a recorded plan into the steps of a script and supplies the text helpers for that.
 * walk_steps closes the list of steps with abandonments, then for each step puts a comment into
 * the ScriptText and calls the ReplayStepWriter for the commands. The writer has to append to that
 * same ScriptText, since the order of the appends is the order of the script.
 */
#include "suite/replay_plan.hpp"

namespace suite {

std::string run_folder_name(std::size_t index) {
    const std::string number = std::to_string(index + 1);
    // Index 0 gives "01", 9 gives "10" and 99 gives "100", so the names sort as text in run order
    // only up to 99 runs.
    return number.size() < 2 ? "0" + number : number;
}

std::string shown(std::string_view text) {
    std::string safe;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view(" -_.,:/=+@#'").find(c) != std::string_view::npos;
        safe += plain ? c : '?';
    }
    return safe;
}

std::string command_shown(const ReplayRun& run) {
    std::string text = "zorl";
    for (const auto& argument : run.arguments) {
        text += ' ';
        text += shown(argument);
    }
    return text;
}

std::vector<std::pair<std::string, std::optional<std::string>>> net_changes(const ReplayRun& run) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const auto& [name, value] : run.environment) {
        auto same = changes.begin();
        while (same != changes.end() && same->first != name) {
            ++same;
        }
        if (same == changes.end()) {
            changes.emplace_back(name, value);
        } else {
            // Overwriting in place keeps the name's first position: A=1, B=2, then A removed gives
            // A removed, B=2.
            same->second = value;
        }
    }
    return changes;
}

bool sets_home(const std::string& name, const std::optional<std::string>& value, const ReplayPlan& plan) {
    // A removal holds no value and so compares unequal to any home, even an empty one.
    return name == "HOME" && value == plan.home;
}

namespace {
// The plan's steps, and an abandonment for every background run still open
// at their end.
std::vector<ReplayStep> steps_to_the_end(const ReplayPlan& plan) {
    std::vector<ReplayStep> steps = plan.steps;
    std::vector<std::size_t> open;
    for (const auto& step : plan.steps) {
        if (step.kind == ReplayStep::Kind::Start) {
            open.push_back(step.run);
        } else if (step.kind == ReplayStep::Kind::Wait || step.kind == ReplayStep::Kind::Abandon) {
            std::erase(open, step.run);
        }
    }
    // What is left was started but never closed, in start order: Start 0, Start 1, Wait 0 leaves
    // run 1, which gets an Abandon.
    for (const auto run : open) {
        steps.push_back({ReplayStep::Kind::Abandon, run, {}});
    }
    return steps;
}
}  // namespace

void walk_steps(const ReplayPlan& plan, ScriptText& script, ReplayStepWriter& writer, AfterTheEnd after) {
    for (const auto& step : steps_to_the_end(plan)) {
        // A pause belongs to no run; its index is just the default 0, which may not exist in the
        // plan.
        const std::string folder = step.kind == ReplayStep::Kind::Pause ? "" : run_folder_name(step.run);
        switch (step.kind) {
        case ReplayStep::Kind::Run:
            script.step(folder + ": " + command_shown(plan.runs[step.run]));
            // The writer is called first in either mode; `after` only decides whether its false
            // cuts off the remaining steps, added abandonments included.
            if (!writer.run(plan.runs[step.run], folder) && after == AfterTheEnd::Nothing) {
                return;
            }
            break;
        case ReplayStep::Kind::Start:
            script.step(folder + ": " + command_shown(plan.runs[step.run]) + ", in the background");
            if (!writer.start(plan.runs[step.run], folder) && after == AfterTheEnd::Nothing) {
                return;
            }
            break;
        case ReplayStep::Kind::Wait:
            script.step("The test waited for run " + folder + ".");
            writer.wait(folder);
            break;
        case ReplayStep::Kind::Abandon:
            script.step("The test ended before it waited for run " + folder + ": the suite killed it.");
            writer.abandon(folder);
            break;
        case ReplayStep::Kind::Pause:
            script.step("The test paused for " + std::to_string(step.pause.count()) + " ms.");
            writer.pause(step.pause);
            break;
        }
    }
}

void ScriptText::line(std::string_view text) {
    text_ += text;
    text_ += line_end_;
}

void ScriptText::step(std::string_view what) {
    line("");
    // `what` must hold no line break, or its rest would land outside the comment; walk_steps
    // passes arguments through shown() for that.
    text_ += comment_;
    line(what);
}

void ScriptText::lines(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        line(text.substr(0, end));
        // Without a final '\n' the rest counts as one last line; with one, no empty line follows.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string result;
    while (!text.empty()) {
        bool replaced = false;
        // The first matching field wins, so a name that begins another must come after it. An
        // empty name would match without using up text, and the loop would not end.
        for (const auto& [name, value] : fields) {
            if (text.starts_with(name)) {
                result += value;
                text.remove_prefix(name.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            result += text.front();
            text.remove_prefix(1);
        }
    }
    return result;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool plain_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace suite
