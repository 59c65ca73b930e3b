#pragma once
/// A captured stream too long to hold in memory, kept whole in a file of the
/// program's own, held open from its creation to its end: it is written,
/// read back and copied through that one descriptor (a handle on Windows),
/// never opened again by its name, which another program may have changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "folder.hpp"

namespace platform {

/// Owns the file: removes it when it goes. Move-only.
class SpilledOutput {
public:
    SpilledOutput() noexcept = default;
    /// Creates the file `name` in `folder`, new (never through a name that
    /// exists already, a link included), owner-only. Throws IoError.
    static SpilledOutput create(std::shared_ptr<const Folder> folder, const std::string& name);
    SpilledOutput(SpilledOutput&& other) noexcept;
    SpilledOutput& operator=(SpilledOutput&& other) noexcept;
    SpilledOutput(const SpilledOutput&) = delete;
    SpilledOutput& operator=(const SpilledOutput&) = delete;
    ~SpilledOutput();

    /// False for none: the stream stayed in memory.
    bool exists() const noexcept { return folder_ != nullptr; }
    /// Where the file was made, for messages.
    std::string path() const;
    std::uint64_t size() const noexcept { return size_; }

    /// Adds the bytes at the end. Throws IoError.
    void append(std::string_view bytes);

    /// Hands the bytes to `piece` in order, at most `piece_size` at a time;
    /// stops early when `piece` returns false. Throws IoError when the file
    /// cannot be read whole.
    void read(const std::function<bool(std::string_view)>& piece, std::size_t piece_size = 64 * 1024) const;

    /// Puts the same bytes into the file `name` of `folder`, new: linked where
    /// the system allows it (no second copy on disk), else copied. Throws
    /// IoError.
    void keep_as(const Folder& folder, const std::string& name) const;

private:
    void remove() noexcept;
    std::shared_ptr<const Folder> folder_;
    std::string name_;
    std::intptr_t file_ = -1;  // a descriptor, or a HANDLE on Windows
    std::uint64_t size_ = 0;
};

}  // namespace platform
