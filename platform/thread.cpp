// What NamedThread does the same way on every system.
#include "thread.hpp"

#include <utility>

namespace platform {

NamedThread::NamedThread(NamedThread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        NamedThread replaced(std::move(*this));  // detaches the thread it held, if any
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool NamedThread::joinable() const noexcept { return handle_ != nullptr; }

}  // namespace platform
