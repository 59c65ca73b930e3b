#pragma once
// A file descriptor with one owner, closed when that owner ends.

#include <unistd.h>

#include <utility>

namespace platform {

class UniqueDescriptor {
public:
    /// Takes `fd`; a negative one holds nothing.
    explicit UniqueDescriptor(int fd) noexcept : fd_(fd) {}
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    ~UniqueDescriptor() { reset(-1); }

    int get() const noexcept { return fd_; }
    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    /// Closes the descriptor held and takes `fd`.
    void reset(int fd) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace platform
