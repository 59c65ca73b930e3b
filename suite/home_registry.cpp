#include "suite/home_registry.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "platform/plain_directory.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"
#include "platform/thread.hpp"
#include "suite/kept_home_move.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
// A removal goes no deeper than a bounded walk (remove_tree.hpp).
constexpr std::size_t removal_stack_size = 256 * 1024;

// Removes a home with everything in it; the error of the last try. Tried
// again for a while (platform::removal_patience), but not past `give_up`: on
// Windows a killed tool's files close only moments after the kill, and in an
// abandoned run a test thread may still be writing into the home.
std::error_code remove_home_tree(const std::string& path, std::chrono::steady_clock::time_point give_up) noexcept {
    const auto patience = std::chrono::steady_clock::now() + platform::removal_patience;
    try {
        return platform::remove_tree_patiently(platform::path_from_utf8(path), std::min(patience, give_up));
    } catch (const platform::IoError&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);  // no path has this name
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

void warn_home_left(const std::string& path, const std::error_code& error) noexcept {
    try {
        platform::write_stderr("warning: could not remove test home " + path + ": " +
                               platform::IoError::from(error).diagnostic() + "\n");
    } catch (...) {
        // Nowhere left to say it.
    }
}

// Removes a home; one that stays is named on standard error, straight to the
// console: the test's result is settled.
void remove_home(const std::string& path, std::chrono::steady_clock::time_point give_up) noexcept {
    if (const std::error_code error = remove_home_tree(path, give_up)) {
        warn_home_left(path, error);
    }
}

void warn_private_left(const std::string& path, const std::error_code& error) noexcept {
    try {
        platform::write_stderr("warning: could not remove the suite's folder " + path + ": " +
                               platform::IoError::from(error).diagnostic() + "\n");
    } catch (...) {
    }
}

// Removes a folder of the suite's own; one that stays is named.
void remove_private(const std::string& path) noexcept {
    if (const std::error_code error = platform::remove_tree(path)) {
        warn_private_left(path, error);
    }
}

// Moves the replay recorded in the home's private folder into the kept home,
// in the place of whatever the tool left under that name. Both folders are
// held open since the home was made: a link put in the place of the home or
// of a folder above it is never followed. Into a home whose name no longer
// names a directory of its own (the tool put a link in its place) nothing goes.
void move_replay_into(const std::string& home, const platform::Folder& home_folder,
                      const platform::Folder& private_files, const std::string& test) noexcept {
    try {
        std::error_code error;
        try {
            if (!private_files.holds("replay")) {
                return;  // nothing recorded
            }
            if (!platform::is_plain_directory(home)) {
                error = std::make_error_code(std::errc::not_a_directory);
            } else {
                error = home_folder.remove("replay");
            }
            if (!error) {
                private_files.move("replay", home_folder, "replay");
            }
        } catch (const platform::IoError& failure) {
            platform::write_stderr("warning: could not put the replay of " + test + " into its home " + home + ": " +
                                   failure.diagnostic() + "\n");
            return;
        }
        if (error) {
            platform::write_stderr("warning: could not put the replay of " + test + " into its home " + home + ": " +
                                   platform::IoError::from(error).diagnostic() + "\n");
        }
    } catch (...) {
        // Out of memory: the replay goes with the private folder.
    }
}

std::string private_root_name() {
    std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = ".native_zorl-";
    for (int i = 0; i < 8; ++i) {
        name += digits[random() % 16];
    }
    return name;
}
}  // namespace

HomeRegistry::~HomeRegistry() {
    try {
        std::unique_lock lock(mutex_);
        removals_done_.wait(lock, [this] { return being_removed_.empty(); });
    } catch (...) {
        // The lock could not be taken: nothing is left to wait with.
    }
}

bool HomeRegistry::keeps(const LiveHome& home) const noexcept {
    return keep_ == KeepHomes::All || (keep_ == KeepHomes::Failed && home.failed);
}

const std::string& HomeRegistry::private_root(const std::string& next_to) {
    for (int attempt = 0; private_root_.empty(); ++attempt) {
        const std::string candidate = platform::utf8_from_path(platform::path_from_utf8(next_to) / private_root_name());
        if (platform::create_private_directory(candidate)) {
            private_root_folder_ = platform::Folder::open(candidate);
            private_root_ = candidate;
        } else if (attempt == 100) {
            throw platform::IoError::custom(platform::ErrorKind::AlreadyExists,
                                            platform::quoted("too many temporary files exist: " + next_to));
        }
    }
    return private_root_;
}

void HomeRegistry::remove_private_root_if_unused() noexcept {
    if (private_root_.empty() || !live_.empty() || !being_removed_.empty()) {
        return;
    }
    private_root_folder_ = platform::Folder();
    remove_private(private_root_);
    private_root_.clear();
}

HomeRegistry::Created HomeRegistry::create(const std::string& path, const std::string& test) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return {Creation::Closed, {}, {}, {}};
    }
    if (being_removed_.contains(path)) {
        return {Creation::NameTaken, {}, {}, {}};  // may yet come back, should its removal fail
    }
    const fs::path home = platform::path_from_utf8(path);
    const std::string name = platform::utf8_from_path(home.filename());
    const std::string folder =
        platform::utf8_from_path(platform::path_from_utf8(private_root(platform::utf8_from_path(home.parent_path()))) /
                                 home.filename());
    try {
        // Owner-only: the tool keeps messages and a listener token there.
        if (!platform::create_private_directory(path)) {
            return {Creation::NameTaken, {}, {}, {}};
        }
    } catch (...) {
        remove_private_root_if_unused();
        throw;
    }
    std::shared_ptr<const platform::Folder> home_folder;
    std::shared_ptr<const platform::Folder> private_files;
    try {
        // Held from now on: a link put in the home's place later, by a process
        // an earlier test left, is never written through.
        home_folder = std::make_shared<const platform::Folder>(platform::Folder::open(path));
        try {
            private_files = std::make_shared<const platform::Folder>(private_root_folder_.make(name));
        } catch (const platform::IoError& error) {
            // A folder left by a home of this name whose removal failed goes first.
            if (error.kind() != platform::ErrorKind::AlreadyExists || private_root_folder_.remove(name)) {
                throw platform::IoError::custom(platform::ErrorKind::AlreadyExists,
                                                platform::quoted("the suite's folder exists already: " + folder));
            }
            private_files = std::make_shared<const platform::Folder>(private_root_folder_.make(name));
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove(home, ignored);
        throw;
    }
    live_.emplace(path, LiveHome{test, folder, home_folder, private_files, false});
    return {Creation::Made, folder, std::move(home_folder), std::move(private_files)};
}

void HomeRegistry::mark_failed(std::string_view test) noexcept {
    // Only `failed` tells homes apart by their tests' outcome.
    if (keep_ != KeepHomes::Failed) {
        return;
    }
    try {
        std::lock_guard lock(mutex_);
        for (auto& [path, home] : live_) {
            if (home.test == test) {
                home.failed = true;
            }
        }
    } catch (...) {
        // The lock could not be taken: the home is marked as its test ends.
    }
}

void HomeRegistry::release(const std::string& path, bool failing) noexcept {
    try {
        bool kept = false;
        std::string test;
        std::string folder;
        std::shared_ptr<const platform::Folder> home_folder;
        std::shared_ptr<const platform::Folder> private_files;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;  // the run is being abandoned, and that removes every home not kept
            }
            const auto live = live_.find(path);
            if (live == live_.end()) {
                return;
            }
            live->second.failed = live->second.failed || failing;
            kept = keeps(live->second);
            test = live->second.test;
            folder = std::move(live->second.private_folder);
            home_folder = std::move(live->second.home_folder);
            private_files = std::move(live->second.private_files);
            if (kept) {
                kept_.push_back({test, path});
            } else {
                being_removed_.insert(path);
            }
            being_removed_.insert(folder);
            live_.erase(live);
        }
        if (kept) {
            move_replay_into(path, *home_folder, *private_files, test);
            private_files.reset();
            remove_private(folder);
            removed(path, folder);
        } else {
            remove_in_background(path, folder);
        }
    } catch (...) {
        // Out of memory or locks: the home stays, as after a kill.
    }
}

void HomeRegistry::remove_in_background(const std::string& path, const std::string& folder) noexcept {
    try {
        // Gone from where the tool saw it at once; its contents go in the
        // suite's own folder, which the tool never sees.
        const std::string moved = platform::utf8_from_path(platform::path_from_utf8(folder) / "home");
        std::error_code error;
        fs::rename(platform::path_from_utf8(path), platform::path_from_utf8(moved), error);
        if (!error) {
            try {
                platform::NamedThread remover("home removal", removal_stack_size, [this, path, folder, moved] {
                    const auto no_limit = std::chrono::steady_clock::time_point::max();
                    if (const std::error_code failed = remove_home_tree(moved, no_limit)) {
                        // What is left goes back where its test had it, where
                        // a reader of the warning looks for it.
                        std::error_code not_back;
                        try {
                            fs::rename(platform::path_from_utf8(moved), platform::path_from_utf8(path), not_back);
                        } catch (...) {
                            not_back = std::make_error_code(std::errc::not_enough_memory);
                        }
                        warn_home_left(not_back ? moved : path, failed);
                    }
                    remove_private(folder);
                    removed(path, folder);
                });
                return;  // detached: settle() and abandon() wait for `removed`
            } catch (...) {
                // No thread just now: removed here instead, home and all.
                remove_private(folder);
                removed(path, folder);
                return;
            }
        }
    } catch (...) {
        // Out of memory: removed in place.
    }
    // Not moved (a home Windows still holds open, say): removed in place, with
    // the retries that gives it.
    remove_home(path, std::chrono::steady_clock::time_point::max());
    remove_private(folder);
    removed(path, folder);
}

void HomeRegistry::removed(const std::string& path, const std::string& folder) noexcept {
    try {
        std::lock_guard lock(mutex_);
        being_removed_.erase(path);
        being_removed_.erase(folder);
        if (!closed_) {
            remove_private_root_if_unused();
        }
        // Under the lock: the registry outlives every waiter, but this way no
        // waiter can see the removal done before this thread is done with it.
        removals_done_.notify_all();
    } catch (...) {
        // The lock could not be taken: the waiters' bound ends their wait.
    }
}

void HomeRegistry::settle() noexcept {
    try {
        std::unique_lock lock(mutex_);
        removals_done_.wait(lock, [this] { return closed_ || being_removed_.empty(); });
    } catch (...) {
        // The lock could not be taken: what is left goes with the process.
    }
}

bool HomeRegistry::closed() noexcept {
    try {
        std::lock_guard lock(mutex_);
        return closed_;
    } catch (...) {
        return true;  // the lock could not be taken: assume the worst
    }
}

void HomeRegistry::abandon(void (*end_tools)() noexcept) noexcept {
    try {
        std::call_once(abandoned_, [this, end_tools] {
            // Within the time an interrupt gives its clean-up, so that what is
            // left is named here rather than in a general warning.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
            std::map<std::string, LiveHome> homes;
            std::map<std::string, LiveHome> kept;
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
                homes.swap(live_);
                // A test still running has not failed: under `failed` its home goes.
                for (auto home = homes.begin(); home != homes.end();) {
                    if (keeps(home->second)) {
                        kept_.push_back({home->second.test, home->first});
                        kept.insert(homes.extract(home++));
                    } else {
                        ++home;
                    }
                }
            }
            end_tools();
            for (const auto& [path, home] : kept) {
                move_replay_into(path, *home.home_folder, *home.private_files, home.test);
            }
            for (const auto& [path, home] : homes) {
                remove_home(path, deadline);
            }
            std::string unfinished;
            {
                // Homes their owners were removing when the registry closed; a
                // removal is quick, and the process must still end soon.
                std::unique_lock lock(mutex_);
                removals_done_.wait_until(lock, deadline, [this] { return being_removed_.empty(); });
                for (const auto& path : being_removed_) {
                    unfinished += "warning: test home " + path + " may be left behind: its removal did not finish\n";
                }
            }
            if (!unfinished.empty()) {
                platform::write_stderr(unfinished);
            }
            {
                // Whatever its owners still do there, the process is ending. A
                // test thread not yet stopped may still be adding a file: tried
                // again for a moment.
                std::lock_guard lock(mutex_);
                if (!private_root_.empty()) {
                    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                    if (const std::error_code error = remove_home_tree(private_root_, give_up)) {
                        warn_private_left(private_root_, error);
                    }
                    private_root_.clear();
                    private_root_folder_ = platform::Folder();
                }
            }
            report_kept();
        });
    } catch (...) {
        // Ending anyway: what could not be cleaned stays.
    }
}

void HomeRegistry::report_kept() noexcept {
    try {
        std::vector<KeptHome> newly_kept;
        {
            std::lock_guard lock(mutex_);
            for (; kept_reported_ < kept_.size(); ++kept_reported_) {
                newly_kept.push_back(kept_[kept_reported_]);
            }
        }
        std::string lines;
        for (KeptHome& kept : newly_kept) {
            // Moved only now: no tool of the run works in it any more.
            if (outputs_) {
                try {
                    MovedHome moved = move_to_outputs(kept.path, kept.test, *outputs_);
                    if (moved.original_left) {
                        warn_home_left(kept.path, moved.original_left);
                    }
                    kept.path = std::move(moved.path);
                } catch (const platform::IoError& error) {
                    lines += "warning: could not move the home of " + kept.test + " to " + *outputs_ + ": " +
                             error.diagnostic() + "\n";
                }
            }
            lines += "kept the home of " + kept.test + ": " + kept.path + "\n";
        }
        if (!lines.empty()) {
            platform::write_stderr(lines);
        }
    } catch (...) {
        // Nowhere left to say it.
    }
}

std::vector<std::string> HomeRegistry::kept_homes_of(std::string_view test) {
    std::vector<std::string> paths;
    std::lock_guard lock(mutex_);
    for (const KeptHome& kept : kept_) {
        if (kept.test == test) {
            paths.push_back(outputs_ ? outputs_destination(kept.path, kept.test, *outputs_) : kept.path);
        }
    }
    return paths;
}

}  // namespace suite
