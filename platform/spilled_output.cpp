#include "spilled_output.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "io_error.hpp"
#include "path_text.hpp"

namespace fs = std::filesystem;

namespace platform {

SpilledOutput::SpilledOutput(SpilledOutput&& other) noexcept
    : path_(std::exchange(other.path_, {})), size_(std::exchange(other.size_, 0)) {}

SpilledOutput& SpilledOutput::operator=(SpilledOutput&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SpilledOutput::~SpilledOutput() { remove(); }

void SpilledOutput::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    try {
        std::error_code ignored;  // the test home goes with whatever stays
        fs::remove(path_from_utf8(path_), ignored);
    } catch (...) {
    }
    path_.clear();
}

void SpilledOutput::read(const std::function<bool(std::string_view)>& piece, std::size_t piece_size) const {
    std::ifstream file(path_from_utf8(path_), std::ios::binary);
    if (!file) {
        std::error_code error;
        const bool there = fs::exists(path_from_utf8(path_), error);
        throw IoError::with_message(there ? ErrorKind::Other : ErrorKind::NotFound,
                                    "cannot open the kept output " + path_);
    }
    const auto buffer = std::make_unique<char[]>(piece_size);
    std::uint64_t left = size_;
    while (left > 0) {
        const auto want = static_cast<std::streamsize>(left < piece_size ? left : piece_size);
        file.read(buffer.get(), want);
        if (file.gcount() != want) {
            throw IoError::with_message(ErrorKind::UnexpectedEof, "the kept output " + path_ + " is cut short");
        }
        left -= static_cast<std::uint64_t>(want);
        if (!piece(std::string_view(buffer.get(), static_cast<std::size_t>(want)))) {
            return;
        }
    }
}

}  // namespace platform
