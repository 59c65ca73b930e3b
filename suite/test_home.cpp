/*
 * Makes, fills and gives up the home directory of a test. make_test_home draws random names until
 * the session's registry makes one, wraps the result in a TestHome and lays out the `.claude`
 * tree; the destructor completes the replay and releases the home to the same registry. Files
 * below the home are reached through open folder handles, one name at a time, and a
 * platform::IoError on the way fails the test at the caller's line. A session must be installed
 * before any home is made.
 */
#include "suite/test_home.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/output_file.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "runner/running/failure.hpp"
#include "suite/failure_point.hpp"
#include "suite/replay_recorder.hpp"
#include "suite/session.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
// Six characters out of 62 give about 57 billion names, so a clash is rare, and make_test_home
// answers one by drawing again.
std::string random_home_name() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread: test threads make homes at the same time.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The distribution includes both of its bounds, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += alphabet[pick(generator)];
    }
    return name;
}

// Makes the `.claude` tree in the home, held open since it was made: each
// folder is made in the one above it, and the files in `.claude`, with no
// link followed, so that a link a process of an earlier test puts in the home
// meanwhile fails the test instead of being written through. Should the run be
// abandoned meanwhile and the home removed, the creation fails too, instead of
// bringing back a home that no registry knows.
void make_claude_tree(const platform::Folder& home, std::string_view tool) {
    const platform::Folder claude = home.make(".claude");
    const platform::Folder farspan = claude.make("farspan");
    for (const char* name : {"nestary", "status", "pulses", "logs_latest"}) {
        static_cast<void>(farspan.make(name));
    }
    claude.write_file("settings.json", settings_json(tool), platform::Folder::Writing::New);
    claude.write_file("LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})", platform::Folder::Writing::New);
}
}  // namespace

namespace {
// Opens, or makes when missing, each folder of `relative` in turn below the
// home, and hands the last one to `use`.
void in_folder_below(const platform::Folder& home, std::string_view relative,
                     const std::function<void(const platform::Folder&)>& use) {
    // `below` owns the folder reached so far, while `folder` points at the home first and at
    // `below` afterwards.
    platform::Folder below;
    const platform::Folder* folder = &home;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        // With "a/b" the first pass takes "a" and leaves "b"; the second finds no slash, takes "b"
        // and empties the view, which ends the loop.
        relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
        // A leading, doubled or trailing slash gives an empty name, which is skipped.
        if (!name.empty()) {
            // The next folder is opened through the current one before the assignment replaces it,
            // so the old handle lasts as long as it is needed.
            below = folder->holds(name) ? folder->open_below(name) : folder->make(name);
            folder = &below;
        }
    }
    use(*folder);
}
}  // namespace

void write_file(const TestHome& home, std::string_view relative, std::string_view bytes, std::source_location at) {
    try {
        // "a/b/c.txt" splits into the folder "a/b" and the name "c.txt". A name without a slash
        // gives an empty folder part, and the file goes straight into the home.
        const auto slash = relative.rfind('/');
        const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
        in_folder_below(home.folder(), slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash),
                        [&](const platform::Folder& folder) {
                            folder.write_file(name, bytes, platform::Folder::Writing::Replace);
                        });
    } catch (const platform::IoError& error) {
        fail_unexpected(error, at);
    }
}

void make_directories(const TestHome& home, std::string_view relative, std::source_location at) {
    try {
        // The walk itself makes the folders, so nothing is left to do with the last one.
        in_folder_below(home.folder(), relative, [](const platform::Folder&) {});
    } catch (const platform::IoError& error) {
        fail_unexpected(error, at);
    }
}

TestHome::TestHome(Session& session, std::string path, std::shared_ptr<const platform::Folder> folder,
                   std::string private_folder, std::shared_ptr<const platform::Folder> private_files, std::string test)
    : session_(&session), path_(std::move(path)), folder_(std::move(folder)), private_folder_(std::move(private_folder)),
      private_files_(std::move(private_files)), unwinding_at_creation_(std::uncaught_exceptions()) {
    if (session.settings().keep_homes != KeepHomes::Never) {
        // Reads the members path_ and private_files_, since the parameters they came from have
        // been moved from by now.
        recorder_ = std::make_unique<ReplayRecorder>(std::move(test), path_, private_files_,
                                                     std::string(session.tool_path()), session.homes(),
                                                     session.settings().tool_output_excerpt);
    }
}

// An empty path_ marks a home that was moved from. std::exchange guarantees it, where a plain move
// of a string would leave its content unspecified.
TestHome::TestHome(TestHome&& other) noexcept
    : session_(other.session_), path_(std::exchange(other.path_, {})), folder_(std::move(other.folder_)),
      private_folder_(std::exchange(other.private_folder_, {})), private_files_(std::move(other.private_files_)),
      recorder_(std::move(other.recorder_)),
      unwinding_at_creation_(other.unwinding_at_creation_) {}

std::filesystem::path TestHome::directory() const { return platform::path_from_utf8(path_); }

TestHome::~TestHome() {
    // A moved-from home owns nothing; the home it was moved to does the release.
    if (path_.empty()) {
        return;
    }
    // A home that may stay gets its replay first: a kept home is whole.
    if (recorder_) {
        recorder_->complete();
    }
    // More exceptions in flight than at creation means that one is unwinding through this home's
    // scope. Comparing counts, not just asking whether there is one, keeps a home made during
    // another unwinding from being taken for a failed one.
    session_->homes().release(path_, std::uncaught_exceptions() > unwinding_at_creation_);
}

std::string settings_json(std::string_view tool) {
    std::string forward(tool);
    // A backslash would start an escape inside the JSON strings, so C:\bin\zorl is written
    // C:/bin/zorl.
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return R"({"env":{"ZORL":")" + forward + R"(","LIVE":")" + forward + R"( live"},"hooks":{}})";
}

TestHome make_test_home(std::source_location at) {
    Session& session = current_session();
    const auto& build_system_temporary = session.settings().directories.temporary;
    const fs::path temp =
        platform::path_from_utf8(build_system_temporary ? *build_system_temporary : platform::temporary_directory());
    const std::string test(running_test_name());
    constexpr int attempts = 65536;
    std::optional<TestHome> home;
    for (int attempt = 0; attempt < attempts && !home; ++attempt) {
        const std::string candidate = platform::utf8_from_path(temp / random_home_name());
        // A name that is taken matches neither test below, so the loop goes round with a new one;
        // the attempts are bounded so that it ends.
        HomeRegistry::Created made{HomeRegistry::Creation::NameTaken, {}, {}, {}};
        try {
            made = session.homes().create(candidate, test);
        } catch (const platform::IoError& error) {
            fail_unexpected(error, at);
        }
        if (made.creation == HomeRegistry::Creation::Closed) {
            fail_test("the run is ending: no new test home is made", at);
        }
        if (made.creation == HomeRegistry::Creation::Made) {
            home.emplace(TestHome(session, candidate, std::move(made.home_folder), std::move(made.private_folder),
                                  std::move(made.private_files), test));
        }
    }
    if (!home) {
        fail_unexpected(platform::IoError::custom(platform::ErrorKind::AlreadyExists,
                                                  platform::quoted("too many temporary files exist: " +
                                                                   platform::utf8_from_path(temp))),
                        at);
    }
    // A TestHome already owns the directory here, so an exception that leaves this function still
    // releases it.
    try {
        make_claude_tree(home->folder(), session.tool_path());
    } catch (const platform::IoError& error) {
        fail_unexpected(error, at);
    }
    // The move empties the path of the home inside the optional, whose destructor then releases
    // nothing.
    return std::move(*home);
}

void pause(const TestHome& home, std::chrono::milliseconds duration) {
    // Noted before the sleep, and only where the home has a recorder.
    if (ReplayRecorder* const recorder = home.recorder()) {
        recorder->paused(duration);
    }
    std::this_thread::sleep_for(duration);
}

}  // namespace suite
