/*
 * Turns the terminal name in TERM into a parsed description by probing terminfo directories on
 * disk. The environment is seen only through the reader passed in, and nothing is kept between
 * calls, so each lookup reads both afresh. One function builds the ordered directory list, the
 * search tries two subdirectory spellings in each, and the first file that parses wins. A missing
 * or unparsable file moves the search on instead of ending it.
 */
#include "runner/colour/terminfo_search.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/path_text.hpp"

namespace runner {

namespace fs = std::filesystem;

namespace {

// The standard part of any description fits well below this (every count is
// a 16-bit number); what follows it is never read.
constexpr std::uintmax_t read_limit = std::uintmax_t{1} << 20;

// Only regular files: a FIFO or device planted under a name would block or
// never end.
std::optional<std::string> read_prefix(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    // On failure this overload returns a huge value instead of throwing, so the error has to be
    // checked before the size is used.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(std::min(size, read_limit)), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) return std::nullopt;
    // The file may have shrunk since its size was taken. A short read sets eof and fail but not
    // bad, so the count read decides the length.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

std::string hex_byte(char c) {
    constexpr std::string_view digits = "0123456789abcdef";
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digits.
    // Example: 'x' is 0x78 and gives "78".
    const auto byte = static_cast<unsigned char>(c);
    return {digits[byte >> 4U], digits[byte & 0xFU]};
}

}  // namespace

std::vector<std::string> terminfo_directories(const EnvironmentReader& env) {
    std::vector<std::string> directories;
    if (auto terminfo = env("TERMINFO").text) directories.push_back(std::move(*terminfo));
    if (const auto list = env("TERMINFO_DIRS").text) {
        std::string_view rest = *list;
        // Runs at least once, so an empty list still yields the default directory. "a::b" gives a,
        // /usr/share/terminfo, b, and a trailing colon adds the default at the end.
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            directories.emplace_back(entry.empty() ? std::string_view("/usr/share/terminfo") : entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return directories;
    }
    if (const auto home = env("HOME").text; home && !home->empty()) {
        const char last = home->back();
        directories.push_back(*home + (last == '/' || last == '\\' ? "" : "/") + ".terminfo");
    }
    for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
        directories.emplace_back(system);
    }
    return directories;
}

std::optional<TerminalDescription> find_terminal_description(std::string_view name, const EnvironmentReader& env) {
    // TERM comes from outside: it names a file inside the directories, never a path.
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    const fs::path file = platform::path_from_utf8(name);
    for (const auto& directory : terminfo_directories(env)) {
        const fs::path base = platform::path_from_utf8(directory);
        std::error_code error;
        if (!fs::is_directory(base, error)) continue;
        // For "xterm" this tries x/xterm, then 78/xterm, the layout used where file names ignore
        // case. Taking name[0] relies on the empty name having been refused above.
        for (const auto& subdirectory : {std::string(1, name[0]), hex_byte(name[0])}) {
            const auto bytes = read_prefix(base / platform::path_from_utf8(subdirectory) / file);
            if (!bytes) continue;
            if (auto description = read_terminal_description(*bytes)) return description;
        }
    }
    return std::nullopt;
}

std::optional<TerminalDescription> terminal_description_from_environment(const EnvironmentReader& env) {
    const auto term = env("TERM").text;
    if (!term) return std::nullopt;
    // The search goes first, so an installed description takes precedence over the built-in one.
    if (auto description = find_terminal_description(*term, env)) return description;
    if (env("MSYSCON").text == "mintty.exe") return builtin_terminal_description();
    return std::nullopt;
}

}  // namespace runner
