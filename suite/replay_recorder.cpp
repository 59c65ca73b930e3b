/*
 * Writes a test's tool runs to disk as they happen and keeps in memory the plan and the page's
 * steps that go with those files. The public calls do their work inside record, where the first
 * exception stops all later recording. begin_run comes first for a run and gives the index by
 * which the ending calls find its folder, plan entry and shown step. The scripts are made from the
 * plan after each change to the steps once the replay folder is set up, while complete comes last
 * and builds the page from the files.
 */
#include "suite/replay_recorder.hpp"

#include "platform/copy_tree.hpp"
#include "platform/io_error.hpp"
#include "platform/output_file.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "runner/running/failure.hpp"
#include "suite/replay_cmd.hpp"
#include "suite/replay_page.hpp"
#include "suite/replay_sh.hpp"
#include "suite/tool_stream.hpp"

namespace suite {

namespace {

// The scripts come through here again after later steps, so the move has to replace the earlier
// file of that name, and the ".part" name has to be free again by then.
void write_whole(const platform::Folder& folder, const std::string& name, std::string_view bytes) {
    const std::string part = name + ".part";
    folder.write_file(part, bytes, platform::Folder::Writing::New);
    folder.move(part, folder, name);
}

// A stream as the run kept it: from memory, or from its file, which is linked
// where the system allows it (no second copy on disk) and copied elsewhere,
// never read into memory.
void write_stream(const platform::Folder& folder, const std::string& name, const std::string& bytes,
                  const platform::SpilledOutput& file) {
    if (!file.exists()) {
        write_whole(folder, name, bytes);
        return;
    }
    // The same two moves as in write_whole: where keep_as has to copy, a copy that stops half way
    // stays under the temporary name.
    const std::string part = name + ".part";
    file.keep_as(folder, part);
    folder.move(part, folder, name);
}

// Escaping the backslash itself keeps the file unambiguous: a line feed becomes a backslash and an
// n, while an argument that holds those two characters gets two backslashes and an n. An empty
// argument gives an empty line.
std::string escaped_line(std::string_view argument) {
    std::string line;
    for (const char c : argument) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line + "\n";
}

}  // namespace

ReplayRecorder::ReplayRecorder(std::string test, std::string home,
                               std::shared_ptr<const platform::Folder> private_files, std::string tool,
                               HomeRegistry& homes, std::uint64_t excerpt_limit)
    : excerpt_limit_(excerpt_limit), homes_(&homes), private_files_(std::move(private_files)) {
    plan_.test = std::move(test);
    plan_.home = std::move(home);
    plan_.tool = std::move(tool);
}

template <typename Step>
void ReplayRecorder::record(Step&& step) noexcept {
    // An abandoned run removes the home and its private folder: nothing is
    // left to record into, and a file made now could keep the folder there.
    if (broken_ || homes_->closed()) {
        return;
    }
    try {
        step();
    } catch (...) {
        // Never reset, so what a failed step left half done in the plan or the lists is not used
        // by a later one.
        broken_ = true;
        std::string reason;
        try {
            // Rethrows the exception being handled, so that its type can choose the text of the
            // warning.
            throw;
        } catch (const platform::IoError& error) {
            reason = error.diagnostic();
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "an unknown error";
        }
        // Asked a second time because the homes can be closed while the step runs, which may be
        // the very reason it failed.
        if (homes_->closed()) {
            return;  // the home is being removed with the run: nothing is left to replay
        }
        try {
            // Straight to the console, like the warnings about homes: the
            // test's result does not depend on it.
            platform::write_stderr("warning: the replay of " + plan_.test + " in " + plan_.home +
                                   " stops here: " + reason + "\n");
        } catch (...) {
        }
    }
}

void ReplayRecorder::start_replay() {
    if (started_) {
        return;
    }
    folder_ = private_files_->make("replay");
    // Copied under a temporary name, so that initial-home is whole or absent.
    // Nothing of the tool's is in the home yet; should the copy leave
    // anything out all the same, the replay would not be the run's.
    const auto left_out = platform::copy_tree(plan_.home, folder_, "initial-home.part");
    // Thrown before the move, so initial-home stays absent; the message names just the first entry
    // left out.
    if (!left_out.empty()) {
        throw platform::IoError::with_message(platform::ErrorKind::Unsupported,
                                              "the home cannot be copied whole: " + left_out.front().path + ": " +
                                                  left_out.front().reason);
    }
    folder_.move("initial-home.part", folder_, "initial-home");
    // Set last, so that it stands for a folder with a complete initial-home. After a failure
    // above, broken_ keeps a second attempt from meeting the folder already made.
    started_ = true;
}

// Both scripts are made anew from the whole plan, not extended, because their end changes: a
// started background run closes with an abandonment until its Wait is recorded, and then that
// closing must go.
void ReplayRecorder::write_scripts() const {
    write_whole(folder_, "replay.sh", replay_sh(plan_));
    write_whole(folder_, "replay.cmd", replay_cmd(plan_));
}

void ReplayRecorder::write_exit_code(std::size_t run, std::string_view text) {
    write_whole(run_folders_[run], "exit-code", std::string(text) + "\n");
    // The page's copy has no line feed, and its end time is the moment of recording: for a
    // background run, when the test waited or gave up, not when the process exited.
    shown_[run].ending = text;
    shown_[run].ended = runner::ProcessStep::Clock::now();
}

void ReplayRecorder::write_page() {
    for (std::size_t run = 0; run < shown_.size(); ++run) {
        const platform::Folder& folder = run_folders_[run];
        const auto excerpt = [&](const char* name, runner::StreamExcerpt& stream) {
            try {
                stream = file_excerpt(folder, name, excerpt_limit_);
            } catch (const platform::IoError& error) {
                if (error.kind() != platform::ErrorKind::NotFound) {
                    throw;
                }
                // Not written: the run never got that far.
            }
        };
        // begin_run writes no stdin file for a background run.
        if (!shown_[run].background) {
            excerpt("stdin", shown_[run].input);
        }
        excerpt("stdout", shown_[run].output);
        excerpt("stderr", shown_[run].errors);
    }
    write_whole(folder_, "index.html", replay_page(plan_, shown_, made_, runner::failure_unwinding()));
}

std::size_t ReplayRecorder::begin_run(const platform::ProcessSpec& spec, const runner::ProcessStep& shown) noexcept {
    // Equal to the positions that run_folders_ and shown_ are about to fill. Once a step has
    // failed the number may repeat for later runs, which does no harm, as their endings are
    // skipped too.
    const std::size_t index = plan_.runs.size();
    const bool background = shown.background;
    record([&] {
        start_replay();
        run_folders_.push_back(folder_.make(run_folder_name(index)));
        const platform::Folder& run = run_folders_.back();
        std::string arguments;
        for (const auto& argument : spec.arguments) {
            arguments += escaped_line(argument);
        }
        write_whole(run, "arguments", arguments);
        std::string environment;
        for (const auto& change : shown.environment) {
            environment += change + "\n";
        }
        write_whole(run, "environment", environment);
        write_whole(run, "mode", background ? "background\n" : "foreground\n");
        if (!background) {
            // A run without input still gets an empty file, because replay.sh redirects standard
            // input from it.
            write_whole(run, "stdin", spec.input.value_or(""));
        }
        // Added only after the run's files are written, so the scripts never name a run whose
        // inputs are incomplete.
        plan_.runs.push_back({spec.arguments, spec.environment, background});
        shown_.push_back(shown);
        shown_.back().started = runner::ProcessStep::Clock::now();
        // Stands until write_exit_code sets the real end, so a run without one shows no duration.
        shown_.back().ended = shown_.back().started;
        plan_.steps.push_back({background ? ReplayStep::Kind::Start : ReplayStep::Kind::Run, index, {}});
        write_scripts();
    });
    return index;
}

void ReplayRecorder::end_run(std::size_t run, const platform::ProcessResult& result, std::string_view ending) noexcept {
    record([&] {
        const platform::Folder& folder = run_folders_[run];
        write_stream(folder, "stdout", result.out, result.out_file);
        write_stream(folder, "stderr", result.err, result.err_file);
        shown_[run].exit_code = result.exit_code;
        write_exit_code(run, ending);
        // A foreground run's end is already part of its Run step; a background run needs a Wait at
        // this place in the order.
        if (plan_.runs[run].background) {
            plan_.steps.push_back({ReplayStep::Kind::Wait, run, {}});
            write_scripts();
        }
    });
}

// Adds no step: the Run or Start from begin_run stays, so the replay attempts the run as well.
void ReplayRecorder::run_not_started(std::size_t run, std::string_view ending) noexcept {
    record([&] { write_exit_code(run, ending); });
}

void ReplayRecorder::wait_failed(std::size_t run, std::string_view ending) noexcept {
    record([&] {
        write_exit_code(run, ending);
        // The test did wait, so the replay waits too. No stream files are written, and write_page
        // accepts their absence.
        plan_.steps.push_back({ReplayStep::Kind::Wait, run, {}});
        write_scripts();
    });
}

void ReplayRecorder::run_abandoned(std::size_t run, std::string_view ending) noexcept {
    record([&] {
        write_exit_code(run, ending);
        plan_.steps.push_back({ReplayStep::Kind::Abandon, run, {}});
        write_scripts();
    });
}

void ReplayRecorder::paused(std::chrono::milliseconds duration) noexcept {
    record([&] {
        plan_.steps.push_back({ReplayStep::Kind::Pause, 0, duration});
        // A pause before the first run is only remembered: making the folder now would copy the
        // home too early. The first begin_run writes it out with the scripts.
        if (started_) {
            write_scripts();
        }
    });
}

void ReplayRecorder::complete() noexcept {
    record([&] {
        // Without a tool run the home is copied only now, and the scripts hold the preamble and
        // any pauses.
        if (!started_) {
            start_replay();
            write_scripts();
        }
        write_page();
    });
}

}  // namespace suite
