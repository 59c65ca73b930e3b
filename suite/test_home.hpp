#pragma once
/// The test home: a fresh directory under the system's temporary directory
/// laid out as a user's home with the agent host's `.claude` tree.

#include <chrono>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/folder.hpp"

namespace suite {

class ReplayRecorder;
class Session;

/// Removed with everything in it when the TestHome goes, whether the test
/// passed or failed, unless NATIVE_ZORL_KEEP_HOMES keeps it (settings.hpp): a
/// home that may be kept records the replay of its test's tool runs
/// (replay_recorder.hpp).
///
/// While the process ends early the homes are closed (home_registry.hpp): no
/// new home is made, and the ones that exist are removed, except those kept.
class TestHome {
public:
    TestHome(TestHome&& other) noexcept;
    TestHome& operator=(TestHome&&) = delete;
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    ~TestHome();

    /// The home's absolute path, as UTF-8 text.
    const std::string& path() const noexcept { return path_; }
    /// The same as a path, to join the names of files below it.
    std::filesystem::path directory() const;
    /// The suite's own folder beside the home, which the tool never sees: the
    /// files of long output streams and the replay are made there.
    const std::string& private_folder() const noexcept { return private_folder_; }
    /// The same, held open since it was made: the suite's files there are
    /// made and read through it, never by a name the tool could change.
    const std::shared_ptr<const platform::Folder>& private_files() const noexcept { return private_files_; }
    /// The home itself, held open since it was made (platform/folder.hpp).
    const platform::Folder& folder() const noexcept { return *folder_; }
    /// The run the home belongs to.
    Session& session() const noexcept { return *session_; }
    /// The home's replay; null when no home is kept.
    ReplayRecorder* recorder() const noexcept { return recorder_.get(); }

private:
    friend TestHome make_test_home(std::source_location at);
    TestHome(Session& session, std::string path, std::shared_ptr<const platform::Folder> folder,
             std::string private_folder, std::shared_ptr<const platform::Folder> private_files, std::string test);
    Session* session_;
    std::string path_;
    std::shared_ptr<const platform::Folder> folder_;
    std::string private_folder_;
    std::shared_ptr<const platform::Folder> private_files_;
    std::unique_ptr<ReplayRecorder> recorder_;
    int unwinding_at_creation_ = 0;
};

/// Makes the home of the running test, in the installed session (session.hpp).
TestHome make_test_home(std::source_location at = std::source_location::current());

/// The `settings.json` content for a tool path.
std::string settings_json(std::string_view tool);

/// Writes the file `relative` ('/' between names) below the home with exactly
/// these bytes, replacing one that exists; its folder is reached from the
/// home with no link followed at any name, and a link or anything but a
/// regular file at the file's own name is not written through. A failure fails
/// the test in the unexpected-error form.
void write_file(const TestHome& home, std::string_view relative, std::string_view bytes,
                std::source_location at = std::source_location::current());
/// Creates the folder `relative` below the home with every missing parent,
/// reached the same way; a failure fails the test in the unexpected-error form.
void make_directories(const TestHome& home, std::string_view relative,
                      std::source_location at = std::source_location::current());

/// Pauses the test's thread; a replay of the home pauses as long.
void pause(const TestHome& home, std::chrono::milliseconds duration);

}  // namespace suite
