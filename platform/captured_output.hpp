#pragma once
// One output stream of a child, collected as it is read. Private to the process
// files.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Memory for large pieces of output, straight from the system so that releasing
// it gives it back at once (the C library's allocator may keep freed blocks);
// one source file per system. Allocation failure throws std::bad_alloc.
char* allocate_pages(std::size_t size);
void release_pages(char* pages, std::size_t size) noexcept;

// Bytes are read into a list of pieces and joined into one string of the exact
// size at the end, each piece given back as soon as it is copied: a flood of
// output costs its own size plus one piece, where a string grown by doubling
// holds up to twice its size while it moves.
class CapturedOutput {
public:
    CapturedOutput() = default;
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() { discard(); }

    std::size_t size() const noexcept { return total_; }
    // Where the next read goes: never empty.
    std::span<char> space();
    // The next `count` bytes of space() now hold output.
    void commit(std::size_t count) noexcept;
    // Forgets everything read: a stream that could not be read whole counts as
    // empty, rather than as a piece that might pass for all of it.
    void discard() noexcept;
    // Everything read, in one string; the pieces are given back.
    std::string take();

private:
    struct Piece {
        char* bytes;
        std::size_t capacity;
        std::size_t used;
        bool from_system;  // else from new[]
    };
    static void release(Piece& piece) noexcept;
    std::vector<Piece> pieces_;
    std::size_t total_ = 0;
};

}  // namespace platform
