/*
 * Writes a plan out as a POSIX shell script. The preamble sets the variables tool, replay, work
 * and home, saves standard input as descriptor 3 and defines finished; the lines that ShSteps adds
 * for each step rely on these. A background run leaves its process id in a variable named after
 * its folder, such as run_02, which the later wait or abandonment reads.
 */
#include "suite/replay_sh.hpp"

#include <optional>

#include "suite/sh_quoting.hpp"

namespace suite {

namespace {
// Up to the first step. {test} is the test's name as shown, {tool} the
// tool's path as one word.
constexpr std::string_view preamble = R"sh(#!/bin/sh
# Replays the tool runs of the test {test} as the native_zorl suite
# made them, against a fresh copy of its home as it was before the first run
# (initial-home/ beside this script). What the runs were given and gave back
# in the test is in the numbered folders beside this script.
#
#   sh replay.sh [DIRECTORY]
#
# DIRECTORY (default: a new one from mktemp -d) receives the copy of the home,
# home/, and what each run writes: NN/stdout, NN/stderr and NN/exit-code.
# Background runs read this script's standard input, as they read the suite's.
set -u
tool={tool}
replay=$(cd "$(dirname "$0")" && pwd) || exit 1
work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d) || exit 1
fi
mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 1
home=$work/home
if [ -e "$home" ]; then
  echo "replay: $home exists already" >&2
  exit 1
fi
cp -R "$replay/initial-home" "$home" || exit 1
exec 3<&0
finished() {
  echo "$2" >"$work/$1/exit-code"
  printf 'run %s: exit code %s; in the test: %s\n' "$1" "$2" \
    "$(cat "$replay/$1/exit-code" 2>/dev/null || echo 'not recorded')"
}
echo "replaying {test} in $work"
)sh";

// A pause in seconds as sleep(1) takes it: "0.5" for 500 ms, "2" for 2000 ms.
std::string seconds_text(std::chrono::milliseconds pause) {
    // A negative pause counts as none.
    const auto ms = static_cast<unsigned long long>(pause.count() < 0 ? 0 : pause.count());
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        // Adding 1000 keeps the leading zeros: 1050 ms has the fraction 50, "1050" loses its first
        // digit to give "050", and the trimmed result is "1.05". The fraction is not 0, so the
        // trimming stops at a digit.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += '.' + digits;
    }
    return text;
}

// Holds references only, so the script and the plan must outlive it.
class ShSteps final : public ReplayStepWriter {
public:
    ShSteps(ScriptText& script, const ReplayPlan& plan) : script_(script), plan_(plan) {}

    bool run(const ReplayRun& run, const std::string& folder) override {
        const auto command = begin_run(run, folder);
        if (!command) {
            return false;
        }
        // The redirections belong to the subshell, and the tool inherits them through exec.
        // Closing descriptor 3 keeps the script's own input out of a foreground run.
        script_.line(*command + " <\"$replay/" + folder + "/stdin\"" + streams(folder) + " 3<&-");
        script_.line("finished " + folder + " $?");
        return true;
    }

    bool start(const ReplayRun& run, const std::string& folder) override {
        const auto command = begin_run(run, folder);
        if (!command) {
            return false;
        }
        // The shell applies redirections from left to right, so 3 is copied to standard input
        // before it is closed. Without an explicit redirection a script's background command would
        // read from /dev/null.
        script_.line(*command + " <&3 3<&-" + streams(folder) + " &");
        // Must follow at once, since $! names the latest background command only.
        script_.line("run_" + folder + "=$!");
        return true;
    }

    void wait(const std::string& folder) override {
        // wait gives back the run's own exit status, which the next line reads as $? before
        // anything else can change it.
        script_.line("wait \"$run_" + folder + "\"");
        script_.line("finished " + folder + " $?");
    }

    void abandon(const std::string& folder) override {
        // The wait comes last in the group so that $? is the killed run's status, above 128 for a
        // signal, and not that of kill. Errors are dropped because the run may already have ended.
        script_.line("{ kill -KILL \"$run_" + folder + "\"; wait \"$run_" + folder + "\"; } 2>/dev/null");
        script_.line("finished " + folder + " $?");
    }

    void pause(std::chrono::milliseconds pause) override {
        script_.line("sleep " + seconds_text(pause));
    }

private:
    static std::string streams(const std::string& folder) {
        return " >\"$work/" + folder + "/stdout\" 2>\"$work/" + folder + "/stderr\"";
    }

    // The run's folder, and the command that makes the run without its
    // redirections; or the script's end, when sh cannot say the name of a
    // variable the run changes.
    std::optional<std::string> begin_run(const ReplayRun& run, const std::string& folder) {
        // A subshell of its own takes the run's environment and becomes the tool.
        std::string command = "(";
        for (const auto& [name, value] : net_changes(run)) {
            // Checked before the mkdir line is written, so a refused run adds just the message and
            // the exit.
            if (!plain_name(name)) {
                script_.line("echo \"run " + folder +
                             " cannot be replayed by sh: it changes a variable whose name sh cannot say\" >&2");
                script_.line("exit 1");
                return std::nullopt;
            }
            if (!value) {
                command += "unset " + name + "; ";
            } else if (sets_home(name, value, plan_)) {
                // Left for the script to expand, so the tool gets the fresh copy and not the path
                // of the recorded home.
                command += "export " + name + "=\"$home\"; ";
            } else {
                command += "export " + name + "=" + sh_quoted(*value) + "; ";
            }
        }
        // exec puts the tool in the subshell's place, so the id in $! is the tool's own and the
        // kill in abandon reaches it.
        command += "exec \"$tool\"";
        for (const auto& argument : run.arguments) {
            command += " " + sh_quoted(argument);
        }
        command += ")";
        // Has to precede the command, whose output redirections open files in this folder.
        script_.line("mkdir \"$work/" + folder + "\"");
        return command;
    }

    ScriptText& script_;
    const ReplayPlan& plan_;
};
}  // namespace

std::string replay_sh(const ReplayPlan& plan) {
    ScriptText script("\n", "# ");
    // The test's name also lands inside a double-quoted echo, where shown() has already turned
    // quotes, dollar signs and backticks into '?'. The temporaries live until lines() has copied
    // the text.
    script.lines(filled(preamble, {{"{test}", shown(plan.test)}, {"{tool}", sh_quoted(plan.tool)}}));
    ShSteps steps(script, plan);
    walk_steps(plan, script, steps, AfterTheEnd::Nothing);
    return std::move(script).take();
}

}  // namespace suite
