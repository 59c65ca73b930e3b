#pragma once
/// Threads with a name and a stack size of our choosing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io_error.hpp"

namespace platform {

class NamedThread {
public:
    /// Starts `body` on a new thread named `name` (the system may shorten the
    /// name it shows; we keep the full one ourselves). Throws IoError when the
    /// thread cannot be created; kind WouldBlock means "not just now".
    NamedThread(const std::string& name, std::size_t stack_size, std::function<void()> body);
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    /// A thread never joined is detached.
    ~NamedThread();

    void join();
    bool joinable() const noexcept;

private:
    struct Handle;
    Handle* handle_ = nullptr;
};

/// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id() noexcept;

/// Number of processors the system reports, 0 when it reports none.
std::size_t processor_count() noexcept;

}  // namespace platform
