#pragma once
/// The test homes that exist right now, and those kept. When the process ends
/// early the registry is closed: whoever closes it removes the homes in it that
/// are not kept, and no home is made afterwards.
///
/// Each home has a private folder of the suite's own beside it, which the tool
/// never sees: the long output streams kept in files and the replay are made
/// there, so that nothing the tool leaves in its home (a link in the place of a
/// file the suite writes, say) can turn a write of ours into one elsewhere. The
/// private folders sit in one folder of the run next to the homes
/// (".native_zorl-<process id>"), made with the first home and removed once no
/// home is left. When a home is kept its replay is moved into it.
///
/// A home that goes is first moved into its private folder, at once, and the
/// folder is then removed on a thread of its own: on a file system that
/// discards the blocks it frees (ext4 mounted with `discard`), each directory
/// and file removed waits for the disk, some 1 to 4 ms, and a home holds a
/// dozen of them. Removals of several homes then overlap with each other and
/// with the tests, instead of delaying the next test. The run waits for them
/// all before it ends (settle), and an abandoned run within its bound.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.hpp"
#include "suite/settings.hpp"

namespace suite {

class HomeRegistry {
public:
    HomeRegistry() = default;
    HomeRegistry(const HomeRegistry&) = delete;
    HomeRegistry& operator=(const HomeRegistry&) = delete;
    /// Waits for the removals under way, which use the registry.
    ~HomeRegistry();

    /// Which homes stay after their test; set as the run starts, before any
    /// home exists.
    void keep(KeepHomes which) noexcept { keep_ = which; }
    /// Where kept homes go once named, each in a folder named after its test
    /// (a build system's outputs); absent: they stay where they were made.
    void move_kept_to(std::optional<std::string> outputs) noexcept { outputs_ = std::move(outputs); }
    KeepHomes kept_homes() const noexcept { return keep_; }

    enum class Creation {
        Made,       ///< the directory exists now, registered for its test
        NameTaken,  ///< a file of that name exists already: try another
        Closed,     ///< the run is ending: no home is made
    };
    struct Created {
        Creation creation;
        /// When made: the home's private folder, which exists too, and both
        /// held open (platform/folder.hpp), so that whatever takes their
        /// names' place later is never written through.
        std::string private_folder;
        std::shared_ptr<const platform::Folder> home_folder;
        std::shared_ptr<const platform::Folder> private_files;
    };
    /// Creates the directory `path`, owner-only, and its private folder, and
    /// registers them for `test` in one step, so that a home exists only while
    /// the registry knows it. Throws platform::IoError when either cannot be
    /// made.
    Created create(const std::string& path, const std::string& test);

    /// Marks the live homes of `test` failed at once, so that a home kept for
    /// a failed test is kept also when the run is abandoned before it goes.
    void mark_failed(std::string_view test) noexcept;

    /// The home's test has ended (`failing`: by a failure): keeps the home,
    /// with its replay moved in, or removes it with everything in it; a home
    /// that stays is named in a warning on standard error. Its private folder
    /// goes either way. Nothing is done once the registry is closed:
    /// the one who closed it takes care of every home.
    void release(const std::string& path, bool failing) noexcept;

    /// True once the run is being abandoned: the homes of running tests are going.
    bool closed() noexcept;

    /// Closes the registry, calls `end_tools` (which ends every running tool
    /// with everything it started: the tools still work in the homes), removes
    /// every live home that is not kept (under `failed`, a home is kept once
    /// its test has failed; a test still running has not) and names the kept
    /// homes as report_kept does. Callable from any thread and any number of
    /// times: the first call does the work, later ones wait until it is done.
    void abandon(void (*end_tools)() noexcept) noexcept;

    /// Waits until every home released is removed, its private folder too,
    /// and the folder of the private folders once none is left; for the end of
    /// a run, when no test runs any more. Returns at once once the registry is
    /// closed: abandon() takes care of what is left.
    void settle() noexcept;

    /// Names on standard error each home kept and not named yet, one a line:
    ///   kept the home of <test>: <path>
    void report_kept() noexcept;

    /// The homes kept so far of `test`, where they are once the run ends
    /// (moved to the outputs folder, when there is one).
    std::vector<std::string> kept_homes_of(std::string_view test);

private:
    struct LiveHome {
        std::string test;
        std::string private_folder;
        std::shared_ptr<const platform::Folder> home_folder;
        std::shared_ptr<const platform::Folder> private_files;
        bool failed = false;  // its test failed; the home is on its way out
    };
    struct KeptHome {
        std::string test;
        std::string path;
    };

    bool keeps(const LiveHome& home) const noexcept;
    // The folder of the private folders, made when missing; with mutex_ held.
    const std::string& private_root(const std::string& next_to);
    // Removes the folder of the private folders once nothing is in use; with mutex_ held.
    void remove_private_root_if_unused() noexcept;
    // Removes `folder`, which holds the home `path` moved in as "home", on a
    // thread of its own; on this thread when none can be started.
    void remove_in_background(const std::string& path, const std::string& folder) noexcept;
    // The removal of `path` and `folder` is done.
    void removed(const std::string& path, const std::string& folder) noexcept;

    KeepHomes keep_ = KeepHomes::Never;
    std::optional<std::string> outputs_;
    std::mutex mutex_;
    std::condition_variable removals_done_;
    std::map<std::string, LiveHome> live_;
    std::vector<KeptHome> kept_;
    std::size_t kept_reported_ = 0;        // how many of kept_ are named already
    std::set<std::string> being_removed_;  // by their owners, outside the lock
    std::string private_root_;             // empty while there is none
    platform::Folder private_root_folder_;  // the same, held open
    bool closed_ = false;
    std::once_flag abandoned_;
};

}  // namespace suite
