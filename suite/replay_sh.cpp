#include "suite/replay_sh.hpp"

namespace suite {

namespace {
// A pause in seconds as sleep(1) takes it: "0.5" for 500 ms, "2" for 2000 ms.
std::string seconds_text(std::chrono::milliseconds pause) {
    const auto ms = static_cast<unsigned long long>(pause.count() < 0 ? 0 : pause.count());
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += '.' + digits;
    }
    return text;
}
}  // namespace

std::string sh_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string replay_sh(const ReplayPlan& plan) {
    const std::string test = shown(plan.test);
    std::string s = "#!/bin/sh\n"
                    "# Replays the tool runs of the test " + test + " as the native_zorl suite\n"
                    "# made them, against a fresh copy of its home as it was before the first run\n"
                    "# (initial-home/ beside this script). What the runs were given and gave back\n"
                    "# in the test is in the numbered folders beside this script.\n"
                    "#\n"
                    "#   sh replay.sh [DIRECTORY]\n"
                    "#\n"
                    "# DIRECTORY (default: a new one from mktemp -d) receives the copy of the home,\n"
                    "# home/, and what each run writes: NN/stdout, NN/stderr and NN/exit-code.\n"
                    "# Background runs read this script's standard input, as they read the suite's.\n"
                    "set -u\n"
                    "tool=" + sh_quoted(plan.tool) + "\n"
                    "replay=$(cd \"$(dirname \"$0\")\" && pwd) || exit 1\n"
                    "work=${1:-}\n"
                    "if [ -z \"$work\" ]; then\n"
                    "  work=$(mktemp -d) || exit 1\n"
                    "fi\n"
                    "mkdir -p \"$work\" && work=$(cd \"$work\" && pwd) || exit 1\n"
                    "home=$work/home\n"
                    "if [ -e \"$home\" ]; then\n"
                    "  echo \"replay: $home exists already\" >&2\n"
                    "  exit 1\n"
                    "fi\n"
                    "cp -R \"$replay/initial-home\" \"$home\" || exit 1\n"
                    "exec 3<&0\n"
                    "finished() {\n"
                    "  echo \"$2\" >\"$work/$1/exit-code\"\n"
                    "  printf 'run %s: exit code %s; in the test: %s\\n' \"$1\" \"$2\" \\\n"
                    "    \"$(cat \"$replay/$1/exit-code\" 2>/dev/null || echo 'not recorded')\"\n"
                    "}\n"
                    "echo \"replaying " + test + " in $work\"\n";
    for (const auto& step : steps_to_the_end(plan)) {
        const std::string folder = step.kind == ReplayStep::Kind::Pause ? "" : run_folder_name(step.run);
        switch (step.kind) {
        case ReplayStep::Kind::Run:
        case ReplayStep::Kind::Start: {
            const ReplayRun& run = plan.runs[step.run];
            s += "\n# " + folder + ": " + command_shown(run) + (run.background ? ", in the background" : "") + "\n";
            // A subshell of its own takes the run's environment and becomes the tool.
            std::string command = "(";
            for (const auto& [name, value] : net_changes(run)) {
                if (!plain_name(name)) {
                    s += "echo \"run " + folder + " cannot be replayed by sh: it changes a variable whose name sh "
                         "cannot say\" >&2\nexit 1\n";
                    return s;
                }
                if (!value) {
                    command += "unset " + name + "; ";
                } else if (sets_home(name, value, plan)) {
                    command += "export " + name + "=\"$home\"; ";
                } else {
                    command += "export " + name + "=" + sh_quoted(*value) + "; ";
                }
            }
            command += "exec \"$tool\"";
            for (const auto& argument : run.arguments) {
                command += " " + sh_quoted(argument);
            }
            command += ")";
            s += "mkdir \"$work/" + folder + "\"\n";
            const std::string out = " >\"$work/" + folder + "/stdout\" 2>\"$work/" + folder + "/stderr\"";
            if (run.background) {
                s += command + " <&3 3<&-" + out + " &\n";
                s += "run_" + folder + "=$!\n";
            } else {
                s += command + " <\"$replay/" + folder + "/stdin\"" + out + " 3<&-\n";
                s += "finished " + folder + " $?\n";
            }
            break;
        }
        case ReplayStep::Kind::Wait:
            s += "\n# The test waited for run " + folder + ".\n";
            s += "wait \"$run_" + folder + "\"\n";
            s += "finished " + folder + " $?\n";
            break;
        case ReplayStep::Kind::Abandon:
            s += "\n# The test ended before it waited for run " + folder + ": the suite killed it.\n";
            s += "{ kill -KILL \"$run_" + folder + "\"; wait \"$run_" + folder + "\"; } 2>/dev/null\n";
            s += "finished " + folder + " $?\n";
            break;
        case ReplayStep::Kind::Pause:
            s += "\n# The test paused for " + std::to_string(step.pause.count()) + " ms.\n";
            s += "sleep " + seconds_text(step.pause) + "\n";
            break;
        }
    }
    return s;
}

}  // namespace suite
