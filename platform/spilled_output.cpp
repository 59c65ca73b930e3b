// What a spilled stream is whatever the system: its moves, its end and its
// name. Making, writing and reading it are the system's
// (spilled_output_<system>.cpp).
#include "spilled_output.hpp"

#include <utility>

namespace platform {

SpilledOutput::SpilledOutput(SpilledOutput&& other) noexcept
    : folder_(std::move(other.folder_)), name_(std::move(other.name_)), file_(std::exchange(other.file_, -1)),
      size_(std::exchange(other.size_, 0)) {}

SpilledOutput& SpilledOutput::operator=(SpilledOutput&& other) noexcept {
    if (this != &other) {
        remove();
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        file_ = std::exchange(other.file_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SpilledOutput::~SpilledOutput() { remove(); }

std::string SpilledOutput::path() const { return folder_ ? folder_->path_of(name_) : std::string(); }

}  // namespace platform
