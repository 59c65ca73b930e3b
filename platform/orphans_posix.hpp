#pragma once
// What becomes of a process that a child started and left behind: an orphan,
// once its parent is gone. Private to the POSIX process files.
//
// Where this process is a child subreaper (keep_orphans), an orphan is handed
// to us instead of to init, whatever it did to detach (a new session, a double
// fork, daemon(3)), and stays where we can end it. Every orphan is ended no
// later than the program's end (end_every_orphan): by kill_live_children, or
// by end_descendants after a run. Sooner, as the run that started it ends,
// when its environment names that run: /proc no longer tells which run an
// orphan came from, but every process inherits the variables its run set (for
// a tool run its HOME, the test's own home). Chosen over an extra marker
// variable, which the tool would see, and over a PID namespace or a cgroup of
// our own, which an ordinary user seldom may create. An orphan whose
// environment cannot be read (not dumpable, cleared, mid-exec) or no longer
// names its run is left for the program's end.
//
// The children this process already had when it began to keep orphans (the
// helpers of a wrapper that exec'd us) were not started here: they, and what
// they had started by then, are never ended. They are known by pid and start
// time, so that a pid reused by an orphan is not spared.
//
// Where the system has no subreaper (the portable fallbacks), an orphan goes
// to init and is out of reach: only the child of a start under way is ended.

#include <sys/types.h>

#include <string>
#include <vector>

#include "live_children.hpp"

namespace platform {

// The registry of live children as the sweeps see it, with its lock held.
class ListedChildren {
public:
    // Whether `pid` is a child started here and not yet reaped.
    virtual bool listed(pid_t pid) const noexcept = 0;
    // The threads starting a child now: a child of one of them may be the new
    // one, not listed yet.
    virtual std::vector<pid_t> starting_threads() const = 0;
    // Whether a listed child carries these marks (two runs of one test share a home).
    virtual bool carry(const std::vector<std::string>& marks) const noexcept = 0;

protected:
    ~ListedChildren() = default;
};

// Makes this process the reaper of orphaned descendants where the system
// allows it, and notes the children it has now. Call once, early, before any
// child is started here.
void keep_orphans(const LiveChild::RegistryLock& held) noexcept;

// After a run's child was reaped: ends the orphans whose environment holds
// the run's `marks` (not while a listed child carries them too), with all
// below them, and reaps every orphan that has ended. `held` may be unlocked
// for a moment, to look again at an orphan whose environment could not be read.
void end_orphans_of_run(const std::vector<std::string>& marks, const ListedChildren& registry,
                        LiveChild::RegistryLock& held) noexcept;

// Ends every orphan with all below it, and the unlisted child of each start
// under way, then returns once nothing it ended still runs and each start
// under way has a child or can get none any more. Bounded in time; unlocks
// `held` while it waits.
void end_every_orphan(const ListedChildren& registry, LiveChild::RegistryLock& held) noexcept;

}  // namespace platform
