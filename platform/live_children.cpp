#include "live_children.hpp"

#include <new>

#include "io_error.hpp"
#include "process.hpp"
#include "thread.hpp"

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    LiveChild* first = nullptr;
    ChildStart* starts = nullptr;
    bool closed = false;  // set by kill_live_children: later children die at once
};

Registry& registry() {
    // Never destroyed: kill_live_children may run while static objects are torn
    // down. Not allocated: registering a child must not fail.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry;
    return *instance;
}

}  // namespace

LiveChild::RegistryLock LiveChild::lock_registry() { return RegistryLock(registry().mutex); }

const LiveChild* LiveChild::first_listed(const RegistryLock&) noexcept { return registry().first; }

const ChildStart* LiveChild::first_start(const RegistryLock&) noexcept { return registry().starts; }

void LiveChild::enlist() noexcept {
    Registry& r = registry();
    const RegistryLock lock(r.mutex);
    next_ = r.first;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    r.first = this;
    listed_ = true;
    if (r.closed) {
        kill_all();
    }
}

void LiveChild::delist(const RegistryLock&) noexcept {
    if (!listed_) {
        return;
    }
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        registry().first = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    }
    previous_ = nullptr;
    next_ = nullptr;
    listed_ = false;
}

ChildStart::ChildStart() : thread_(current_thread_id()) {
    Registry& r = registry();
    const LiveChild::RegistryLock lock(r.mutex);
    if (r.closed) {
        throw IoError::with_message(ErrorKind::Interrupted, "the program is ending: no new process is started");
    }
    next_ = r.starts;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    r.starts = this;
    listed_ = true;
}

void ChildStart::finish() noexcept {
    Registry& r = registry();
    try {
        const LiveChild::RegistryLock lock(r.mutex);
        if (!listed_) {
            return;
        }
        if (previous_ != nullptr) {
            previous_->next_ = next_;
        } else {
            r.starts = next_;
        }
        if (next_ != nullptr) {
            next_->previous_ = previous_;
        }
        listed_ = false;
    } catch (...) {
        // The lock could not be taken: the start stays noted, which only
        // makes kill_live_children look for its child.
    }
}

void kill_live_children() noexcept {
    Registry& r = registry();
    try {
        LiveChild::RegistryLock lock(r.mutex);
        r.closed = true;
        for (const LiveChild* child = r.first; child != nullptr; child = child->next_) {
            child->kill_all();
        }
        LiveChild::end_the_rest(lock);
    } catch (...) {
        // The lock could not be taken: nothing more can be done.
    }
}

}  // namespace platform
