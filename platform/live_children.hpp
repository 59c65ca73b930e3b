#pragma once
// The registry of live children behind kill_live_children. Private to the
// process files: each system's child derives from LiveChild and kills in its
// own way.

#include <mutex>

namespace platform {

class LiveChild {
public:
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    // Kills the child with everything it started. Called with the registry
    // locked, also by kill_live_children from another thread.
    virtual void kill_all() const noexcept = 0;

protected:
    // Held while a child is listed or delisted, and while kill_live_children
    // runs through the list.
    using RegistryLock = std::lock_guard<std::mutex>;
    static RegistryLock lock_registry();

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

private:
    friend void kill_live_children() noexcept;

    // The live children are linked through the children themselves.
    LiveChild* previous_ = nullptr;
    LiveChild* next_ = nullptr;
    bool listed_ = false;
};

}  // namespace platform
