// What child processes do the same way on every system.
#include "process.hpp"

#include <utility>

namespace platform {

BackgroundProcess::BackgroundProcess(State* state) noexcept : state_(state) {}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        BackgroundProcess replaced(std::move(*this));  // kills and reaps the process it held, if any
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

ProcessResult BackgroundProcess::wait() {
    if (state_ == nullptr) {
        throw IoError::with_message(ErrorKind::InvalidInput, "background process already waited for");
    }
    return finish(std::exchange(state_, nullptr));
}

}  // namespace platform
