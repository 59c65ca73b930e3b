// What child processes do the same way on every system.
#include "process.hpp"

#include <algorithm>
#include <utility>

#include "captured_output.hpp"

namespace platform {

namespace {

// The first piece holds what most runs write, from the ordinary allocator; later
// ones come from the system, large enough that a flood costs few of them.
constexpr std::size_t first_piece = 64 * 1024;
constexpr std::size_t later_piece = 1024 * 1024;

}  // namespace

std::span<char> CapturedOutput::space() {
    if (pieces_.empty() || pieces_.back().used == pieces_.back().capacity) {
        if (pieces_.size() == pieces_.capacity()) {
            // Before the allocation, so that the piece cannot leak.
            pieces_.reserve(std::max<std::size_t>(4, 2 * pieces_.size()));
        }
        if (pieces_.empty()) {
            // Not zeroed: a read fills it.
            pieces_.push_back({new char[first_piece], first_piece, 0, false});
        } else {
            pieces_.push_back({allocate_pages(later_piece), later_piece, 0, true});
        }
    }
    Piece& last = pieces_.back();
    return {last.bytes + last.used, last.capacity - last.used};
}

void CapturedOutput::commit(std::size_t count) noexcept {
    pieces_.back().used += count;
    total_ += count;
}

void CapturedOutput::release(Piece& piece) noexcept {
    if (piece.from_system) {
        release_pages(piece.bytes, piece.capacity);
    } else {
        delete[] piece.bytes;
    }
    piece.bytes = nullptr;
}

void CapturedOutput::discard() noexcept {
    for (Piece& piece : pieces_) {
        release(piece);
    }
    pieces_.clear();
    total_ = 0;
}

std::string CapturedOutput::take() {
    std::string bytes;
    bytes.reserve(total_);
    for (Piece& piece : pieces_) {
        bytes.append(piece.bytes, piece.used);
        release(piece);
    }
    pieces_.clear();
    total_ = 0;
    return bytes;
}

BackgroundProcess::BackgroundProcess(State* state) noexcept : state_(state) {}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        BackgroundProcess replaced(std::move(*this));  // kills and reaps the process it held, if any
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

}  // namespace platform
