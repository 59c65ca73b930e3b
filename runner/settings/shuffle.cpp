/*
 * Derives a repeatable test order from a seed. `shuffle_seed` decides whether there is one, and
 * `shuffle_tests` hashes it together with the test names through `siphash13` to draw each swap.
 * Numbers enter the hash as little-endian bytes whatever the host, so equal seeds and name lists
 * give equal orders across platforms.
 */
#include "runner/settings/shuffle.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace runner {

namespace {

// `bits` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int bits) noexcept {
    return (x << bits) | (x >> (64 - bits));
}

struct SipState {
    // The initial state with both key halves zero.
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    // The statements depend on each other's results, so their order is part of the hash.
    void round() noexcept {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t block) noexcept {
        v3 ^= block;
        round();  // one compression round
        v0 ^= block;
    }
};

// Reads `count` bytes, at most 8, lowest first. The cast through unsigned char stops bytes from
// 0x80 up from sign-extending over the rest of the word.
std::uint64_t load_le64(std::string_view bytes, std::size_t at, std::size_t count) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return word;
}

void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) noexcept {
    SipState state;
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8) state.compress(load_le64(bytes, at, 8));
    // The final block holds the 0 to 7 leftover bytes and, in its top byte, the length modulo 256.
    // For 13 bytes, `whole` is 8, bytes 8 to 12 fill the low 40 bits and 13 goes in at bit 56.
    const std::uint64_t last = load_le64(bytes, whole, bytes.size() - whole) |
                               (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
    state.compress(last);
    state.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) state.round();  // three finalization rounds
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

// A given seed wins even when `shuffle` is off.
std::optional<std::uint64_t> shuffle_seed(const RunOptions& options, std::uint64_t now_ns) noexcept {
    if (options.shuffle_seed) return options.shuffle_seed;
    if (options.shuffle) return now_ns;
    return std::nullopt;
}

// The names are hashed in their incoming order, so adding, renaming or reordering a test changes
// the draws for the same seed.
void shuffle_tests(std::vector<TestRecord>& tests, std::uint64_t seed) {
    const std::size_t n = tests.size();
    std::string names;
    append_le64(names, n);
    for (const TestRecord& test : tests) {
        append_le64(names, 2);
        names += test.name;
        // 0xFF does not occur in valid UTF-8, so it marks where such a name ends: "ab", "c" and
        // "a", "bc" hash differently.
        names.push_back(static_cast<char>(0xFF));
        append_le64(names, 0);
    }
    const std::uint64_t names_hash = siphash13(names);

    // Each draw hashes the previous state with the names, so the whole sequence follows from the
    // seed.
    std::uint64_t state = seed;
    std::string block;
    for (std::size_t i = 0; i < n; ++i) {
        block.clear();
        append_le64(block, state);
        append_le64(block, names_hash);
        state = siphash13(block);
        // Fisher-Yates from the front: position i receives one of the n - i tests not yet placed.
        // The divisor is at least 1 because i stays below n.
        const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
        std::swap(tests[i], tests[j]);
    }
}

std::uint64_t system_clock_ns() noexcept {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock before 1970 gives a negative count, which wraps modulo 2^64.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace runner
