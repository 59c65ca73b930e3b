#include "captured_output.hpp"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// The first piece holds what most runs write, from the ordinary allocator; later
// ones come from the system, large enough that a flood costs few of them.
constexpr std::size_t first_piece = 64 * 1024;
constexpr std::size_t later_piece = 1024 * 1024;

}  // namespace

CapturedOutput::CapturedOutput(const OutputKeeping& keeping, OutputStream stream) : keeping_(keeping) {
    if (keeping.folder) {
        file_name_ = keeping.file_stem + "." + stream_name(stream);
    }
}

CapturedOutput::~CapturedOutput() {
    release_pieces();
    close_file();
}

std::span<char> CapturedOutput::space() {
    if (file_.exists()) {
        return {staging_.get(), first_piece};
    }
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

bool CapturedOutput::commit(std::size_t count) noexcept {
    if (stopped()) {
        return false;
    }
    if (count > keeping_.limit - total_) {
        count = static_cast<std::size_t>(keeping_.limit - total_);
        over_limit_ = true;
    }
    try {
        if (file_.exists()) {
            file_.append({staging_.get(), count});
        } else {
            pieces_.back().used += count;
            if (!file_name_.empty() && total_ + count > keeping_.in_memory) {
                spill();
            }
        }
    } catch (const IoError& error) {
        failure_ = IoError::with_message(error.kind(), "cannot keep the tool's output in " +
                                                           keeping_.folder->path_of(file_name_) + ": " +
                                                           error.description());
    } catch (...) {
        failure_ = IoError::with_message(ErrorKind::OutOfMemory, "cannot keep the tool's output in " +
                                                                     keeping_.folder->path_of(file_name_));
    }
    total_ += count;
    return !stopped();
}

// Moves what memory holds into the file; later reads go straight there.
void CapturedOutput::spill() {
    staging_ = std::make_unique<char[]>(first_piece);
    // Never through a name that exists already: what is there is not ours.
    file_ = SpilledOutput::create(keeping_.folder, file_name_);
    for (const Piece& piece : pieces_) {
        file_.append({piece.bytes, piece.used});
    }
    release_pieces();
}

void CapturedOutput::close_file() noexcept {
    // Not handed over: removed as it goes.
    file_ = SpilledOutput();
}

void CapturedOutput::release(Piece& piece) noexcept {
    if (piece.from_system) {
        release_pages(piece.bytes, piece.capacity);
    } else {
        delete[] piece.bytes;
    }
    piece.bytes = nullptr;
}

void CapturedOutput::release_pieces() noexcept {
    for (Piece& piece : pieces_) {
        release(piece);
    }
    pieces_.clear();
}

void CapturedOutput::discard() noexcept {
    release_pieces();
    close_file();
    total_ = 0;
}

void CapturedOutput::take(std::string& bytes, SpilledOutput& file) {
    if (failure_) {
        discard();
        throw *failure_;
    }
    if (file_.exists()) {
        file = std::move(file_);
        bytes.clear();
    } else {
        bytes.clear();
        bytes.reserve(static_cast<std::size_t>(total_));
        for (Piece& piece : pieces_) {
            bytes.append(piece.bytes, piece.used);
            release(piece);
        }
        pieces_.clear();
    }
    total_ = 0;
}

}  // namespace platform
