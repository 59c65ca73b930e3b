#include "suite/home_registry.hpp"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/io_error.hpp"
#include "suite/build_system_directories.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {
// Removes a home with everything in it; a home that stays is named on
// standard error, straight to the console: the test's result is settled.
void remove_home(const std::string& path) noexcept {
    // Tried again after a moment: in an abandoned run a test thread may still
    // be writing into the home, and a killed tool may still hold files open
    // (Windows closes them only as the process goes).
    std::error_code error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = platform::remove_tree(path);
        if (!error) {
            return;
        }
    }
    try {
        platform::write_stderr("warning: could not remove test home " + path + ": " +
                               platform::IoError::from(error).diagnostic() + "\n");
    } catch (...) {
        // Nowhere left to say it.
    }
}
}  // namespace

bool HomeRegistry::keeps(const LiveHome& home) const noexcept {
    return keep_ == KeepHomes::All || (keep_ == KeepHomes::Failed && home.failed);
}

HomeRegistry::Creation HomeRegistry::create(const std::string& path, const std::string& test) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return Creation::Closed;
    }
    // Owner-only: the tool keeps messages and a listener token there.
    if (!platform::create_private_directory(path)) {
        return Creation::NameTaken;
    }
    live_.emplace(path, LiveHome{test, false});
    return Creation::Made;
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
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;  // the run is being abandoned, and that removes every home not kept
            }
            const auto live = live_.find(path);
            if (live != live_.end()) {
                live->second.failed = live->second.failed || failing;
                if (keeps(live->second)) {
                    kept_.push_back({std::move(live->second.test), path});
                    live_.erase(live);
                    return;
                }
                live_.erase(live);
            }
            being_removed_.insert(path);
        }
        remove_home(path);
        {
            std::lock_guard lock(mutex_);
            being_removed_.erase(path);
        }
        removals_done_.notify_all();
    } catch (...) {
        // Out of memory or locks: the home stays, as after a kill.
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

void HomeRegistry::abandon() noexcept {
    try {
        std::call_once(abandoned_, [this] {
            // Within the time an interrupt gives its clean-up, so that what is
            // left is named here rather than in a general warning.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
            std::map<std::string, LiveHome> homes;
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
                homes.swap(live_);
                // A test still running has not failed: under `failed` its home goes.
                for (auto home = homes.begin(); home != homes.end();) {
                    if (keeps(home->second)) {
                        kept_.push_back({std::move(home->second.test), home->first});
                        home = homes.erase(home);
                    } else {
                        ++home;
                    }
                }
            }
            platform::kill_live_children();
            for (const auto& [path, home] : homes) {
                remove_home(path);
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
                    kept.path = move_to_outputs(kept.path, kept.test, *outputs_);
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

}  // namespace suite
