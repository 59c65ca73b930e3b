#pragma once
/// A captured stream too long to hold in memory, kept whole in a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

/// Owns the file: removes it when it goes. Move-only.
class SpilledOutput {
public:
    SpilledOutput() noexcept = default;
    /// Takes over the file at the UTF-8 `path`, which holds `size` bytes.
    SpilledOutput(std::string path, std::uint64_t size) noexcept : path_(std::move(path)), size_(size) {}
    SpilledOutput(SpilledOutput&& other) noexcept;
    SpilledOutput& operator=(SpilledOutput&& other) noexcept;
    SpilledOutput(const SpilledOutput&) = delete;
    SpilledOutput& operator=(const SpilledOutput&) = delete;
    ~SpilledOutput();

    /// False for none: the stream stayed in memory.
    bool exists() const noexcept { return !path_.empty(); }
    const std::string& path() const noexcept { return path_; }
    std::uint64_t size() const noexcept { return size_; }

    /// Hands the bytes to `piece` in order, at most `piece_size` at a time;
    /// stops early when `piece` returns false. Throws IoError when the file
    /// cannot be read whole.
    void read(const std::function<bool(std::string_view)>& piece, std::size_t piece_size = 64 * 1024) const;

private:
    void remove() noexcept;
    std::string path_;
    std::uint64_t size_ = 0;
};

}  // namespace platform
