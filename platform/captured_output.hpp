#pragma once
// One output stream of a child, collected as it is read. Private to the process
// files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io_error.hpp"
#include "process_request.hpp"
#include "spilled_output.hpp"

namespace platform {

// Memory for large pieces of output, straight from the system so that releasing
// it gives it back at once (the C library's allocator may keep freed blocks);
// one source file per system. Allocation failure throws std::bad_alloc.
char* allocate_pages(std::size_t size);
void release_pages(char* pages, std::size_t size) noexcept;

// Bytes are read into a list of pieces and joined into one string of the exact
// size at the end, each piece given back as soon as it is copied: a flood of
// output costs its own size plus one piece, where a string grown by doubling
// holds up to twice its size while it moves. Past keeping.in_memory the stream
// goes into its file, what was in memory first, and memory holds one piece; past
// keeping.limit the stream stops.
class CapturedOutput {
public:
    CapturedOutput(const OutputKeeping& keeping, OutputStream stream);
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput();

    std::uint64_t size() const noexcept { return total_; }
    // Where the next read goes: never empty.
    std::span<char> space();
    // The next `count` bytes of space() now hold output. False once the stream
    // is stopped: it passed its limit (only the bytes up to it are kept), or its
    // file could not be written.
    bool commit(std::size_t count) noexcept;
    bool stopped() const noexcept { return over_limit_ || failure_.has_value(); }
    bool over_limit() const noexcept { return over_limit_; }
    // Forgets everything read: a stream that could not be read whole counts as
    // empty, rather than as a piece that might pass for all of it.
    void discard() noexcept;
    // Everything read: in `bytes`, or whole in `file`. Throws the IoError that
    // stopped the file from being written.
    void take(std::string& bytes, SpilledOutput& file);

private:
    struct Piece {
        char* bytes;
        std::size_t capacity;
        std::size_t used;
        bool from_system;  // else from new[]
    };
    static void release(Piece& piece) noexcept;
    void release_pieces() noexcept;
    void spill();
    void close_file() noexcept;

    const OutputKeeping& keeping_;
    std::string file_name_;
    std::vector<Piece> pieces_;
    SpilledOutput file_;
    std::unique_ptr<char[]> staging_;  // the read buffer once the stream is in its file
    std::uint64_t total_ = 0;
    bool over_limit_ = false;
    std::optional<IoError> failure_;
};

}  // namespace platform
