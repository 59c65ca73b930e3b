/*
 * Reads the colour capabilities out of a compiled terminfo file. CompiledDescription::open checks
 * the header, the section sizes and each string offset once, and number() and string() then rely
 * on those checks when they index the bytes. read_terminal_description copies the results out, so
 * the description does not refer to the input afterwards.
 */
#include "runner/colour/terminfo_file.hpp"

namespace runner {

namespace {

// Capability positions in the compiled file: the standard order of the
// boolean, number and string lists.
constexpr std::size_t colors_index = 13;
constexpr std::size_t sgr0_index = 39;
constexpr std::size_t sgr_index = 131;
constexpr std::size_t op_index = 297;
constexpr std::size_t setaf_index = 359;
constexpr std::size_t setab_index = 360;

// Octal, as the leading zero says: 0432 is 0x011A, stored low byte first as 1A 01.
constexpr std::uint16_t legacy_magic = 0432;
constexpr std::uint16_t wide_number_magic = 01036;
constexpr std::size_t header_size = 12;

// Little-endian whatever the host's byte order. The casts to unsigned char keep bytes above 0x7F
// from being sign-extended into the high half. The caller must make sure that at + 1 is inside the
// bytes.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8U);
}

// Going through int16_t gives the sign back: FF FF reads as -1, the form in which absent entries
// are stored.
std::int32_t s16_at(std::string_view bytes, std::size_t at) { return static_cast<std::int16_t>(u16_at(bytes, at)); }

std::int32_t s32_at(std::string_view bytes, std::size_t at) {
    const std::uint32_t low = u16_at(bytes, at);
    const std::uint32_t high = u16_at(bytes, at + 2);
    return static_cast<std::int32_t>(low | high << 16U);
}

// The sections of a compiled description, checked to lie inside the bytes.
class CompiledDescription {
public:
    static std::optional<CompiledDescription> open(std::string_view bytes) {
        if (bytes.size() < header_size) return std::nullopt;
        CompiledDescription d;
        const std::uint16_t magic = u16_at(bytes, 0);
        if (magic == legacy_magic) {
            d.number_size_ = 2;
        } else if (magic == wide_number_magic) {
            d.number_size_ = 4;
        } else {
            return std::nullopt;
        }
        const std::int32_t names = s16_at(bytes, 2);
        const std::int32_t booleans = s16_at(bytes, 4);
        const std::int32_t numbers = s16_at(bytes, 6);
        const std::int32_t strings = s16_at(bytes, 8);
        const std::int32_t table = s16_at(bytes, 10);
        // The names section needs at least its closing NUL, hence the stricter test for it. Each
        // size is at most 32767 once negatives are refused, so the sums below cannot overflow.
        if (names <= 0 || booleans < 0 || numbers < 0 || strings < 0 || table < 0) return std::nullopt;

        std::size_t at = header_size + static_cast<std::size_t>(names);
        at += static_cast<std::size_t>(booleans);
        // With 20 bytes of names and 5 booleans, at is 12 + 20 + 5 = 37, and the numbers start at
        // 38.
        at += at % 2;  // numbers start on an even offset
        d.numbers_ = at;
        d.number_count_ = static_cast<std::size_t>(numbers);
        at += d.number_count_ * d.number_size_;
        d.strings_ = at;
        d.string_count_ = static_cast<std::size_t>(strings);
        at += d.string_count_ * 2;
        d.table_ = at;
        d.table_size_ = static_cast<std::size_t>(table);
        at += d.table_size_;
        // Must come before the reads below, which index the sections without further checks.
        if (at > bytes.size()) return std::nullopt;
        d.bytes_ = bytes;
        if (bytes[header_size + static_cast<std::size_t>(names) - 1] != '\0') return std::nullopt;
        // Every string must end inside the table: it starts at or before the
        // table's last NUL.
        const std::size_t last_nul = bytes.substr(d.table_, d.table_size_).rfind('\0');
        // In a table whose last NUL is at 9, offset 9 is an empty string and offset 10 is refused.
        // Negative offsets mark missing strings and pass. An empty table has no NUL, so one real
        // offset is enough to refuse the file.
        for (std::size_t i = 0; i < d.string_count_; ++i) {
            const std::int32_t offset = s16_at(bytes, d.strings_ + 2 * i);
            if (offset >= 0 && (last_nul == std::string_view::npos || static_cast<std::size_t>(offset) > last_nul)) {
                return std::nullopt;
            }
        }
        return d;
    }

    // Negative values mark absent and cancelled numbers.
    std::optional<std::int32_t> number(std::size_t index) const {
        // A file may store a shorter list than the standard order; capabilities past its end count
        // as absent.
        if (index >= number_count_) return std::nullopt;
        const std::size_t at = numbers_ + index * number_size_;
        const std::int32_t value = number_size_ == 2 ? s16_at(bytes_, at) : s32_at(bytes_, at);
        if (value < 0) return std::nullopt;
        return value;
    }

    std::optional<std::string> string(std::size_t index) const {
        if (index >= string_count_) return std::nullopt;
        const std::int32_t offset = s16_at(bytes_, strings_ + 2 * index);
        if (offset < 0) return std::nullopt;
        // The NUL is found inside the table, since open() refused offsets beyond the last one.
        const std::string_view rest = bytes_.substr(table_ + static_cast<std::size_t>(offset));
        return std::string(rest.substr(0, rest.find('\0')));
    }

private:
    // A view of the caller's bytes, which must outlive this object.
    std::string_view bytes_;
    std::size_t number_size_ = 2;
    std::size_t numbers_ = 0;
    std::size_t number_count_ = 0;
    std::size_t strings_ = 0;
    std::size_t string_count_ = 0;
    std::size_t table_ = 0;
    std::size_t table_size_ = 0;
};

}  // namespace

// A result above 0 guarantees that setaf is present, and TerminalColours::foreground dereferences
// it on that ground.
std::int32_t TerminalDescription::colour_count() const noexcept {
    return setaf && setab && colors ? *colors : 0;
}

// Missing capabilities do not make this fail; they stay std::nullopt in the description.
std::optional<TerminalDescription> read_terminal_description(std::string_view bytes) {
    const auto compiled = CompiledDescription::open(bytes);
    if (!compiled) return std::nullopt;
    TerminalDescription description;
    description.colors = compiled->number(colors_index);
    description.setaf = compiled->string(setaf_index);
    description.setab = compiled->string(setab_index);
    description.sgr0 = compiled->string(sgr0_index);
    description.sgr = compiled->string(sgr_index);
    description.op = compiled->string(op_index);
    return description;
}

TerminalDescription builtin_terminal_description() {
    TerminalDescription description;
    description.colors = 8;
    // %p1 pushes the colour and %d prints it, so colour 1 gives ESC "[31m".
    description.setaf = "\x1b[3%p1%dm";
    description.setab = "\x1b[4%p1%dm";
    description.sgr0 = "\x1b[0m";
    return description;
}

}  // namespace runner
