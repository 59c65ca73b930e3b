#pragma once
// The registry of live children behind kill_live_children. Private to the
// process files: each system's child derives from LiveChild and kills in its
// own way.

#include <cstdint>
#include <mutex>

namespace platform {

class ChildStart;

class LiveChild {
public:
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    // Kills the child with everything it started. Called with the registry
    // locked, also by kill_live_children from another thread.
    virtual void kill_all() const noexcept = 0;

    // The next listed child, with the registry locked.
    const LiveChild* next_listed() const noexcept { return next_; }

    // Held while a child is listed or delisted, while a start is noted, and
    // while kill_live_children runs through the list.
    using RegistryLock = std::unique_lock<std::mutex>;
    static RegistryLock lock_registry();

protected:
    LiveChild() noexcept = default;
    // The derived class delists the child before its own members are gone:
    // kill_live_children may call kill_all() until then.
    ~LiveChild() = default;

    // Lists the child; once kill_live_children has closed the registry, kills
    // it at once. Called by the derived constructor, when kill_all() works.
    // Allocates nothing, so that a started child has its owner at once.
    void enlist() noexcept;
    // kill_live_children no longer reaches the child.
    void delist(const RegistryLock& held) noexcept;
    bool is_listed() const noexcept { return listed_; }

    // For the system's own sweeps, with the registry locked: the listed
    // children, and the starts under way.
    static const LiveChild* first_listed(const RegistryLock& held) noexcept;
    static const ChildStart* first_start(const RegistryLock& held) noexcept;

    // Called by kill_live_children, with the registry closed and every listed
    // child killed: ends what a child may have left beyond the reach of
    // kill_all() and a child whose start is under way. Bounded in time; may
    // unlock and lock `held` again meanwhile. One per system.
    static void end_the_rest(RegistryLock& held) noexcept;

private:
    friend void kill_live_children() noexcept;

    // The live children are linked through the children themselves.
    LiveChild* previous_ = nullptr;
    LiveChild* next_ = nullptr;
    bool listed_ = false;
};

// Held by a thread from just before it starts a child until the child is
// listed (finish()), so that kill_live_children knows a child may appear that
// it cannot reach yet. Refuses to begin once the registry is closed: no child
// starts after kill_live_children.
class ChildStart {
public:
    // Throws IoError (Interrupted) when the registry is closed.
    ChildStart();
    ~ChildStart() { finish(); }
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;

    void finish() noexcept;
    // The system's identifier of the thread that starts the child.
    std::uint64_t thread() const noexcept { return thread_; }
    const ChildStart* next() const noexcept { return next_; }

private:
    std::uint64_t thread_;
    ChildStart* previous_ = nullptr;
    ChildStart* next_ = nullptr;
    bool listed_ = false;
};

}  // namespace platform
