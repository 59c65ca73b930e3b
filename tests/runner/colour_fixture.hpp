#pragma once
// Shared by the colour tests: scratch directories, compiled descriptions
// written byte by byte, and the terminfo tools (tic, tput) used as independent oracles.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "runner/environment.hpp"
#include "tests/file_contents.hpp"
#include "tests/system_expectations.hpp"

namespace colour_test {

namespace fs = std::filesystem;

class ScratchDirectory {
public:
    explicit ScratchDirectory(const fs::path& parent = fs::temp_directory_path()) {
        std::random_device random;
        for (;;) {
            path_ = parent / ("colour_tests." + std::to_string(random()));
            if (fs::create_directory(path_)) return;
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const noexcept { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Where to make a scratch directory that is to be named in a ':'-separated list
// of directories (TERMINFO_DIRS), and its name there. A Windows drive name holds
// a ':', so there the directory goes on the current directory's drive and is
// named without its drive.
inline fs::path listable_parent() {
    return system_expectations::windows ? fs::current_path() : fs::temp_directory_path();
}
inline std::string list_entry(const fs::path& directory) {
    return system_expectations::windows ? (directory.root_directory() / directory.relative_path()).string()
                                        : directory.string();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

using test_files::read_file;

// Standard string capability positions.
constexpr std::size_t sgr0 = 39;
constexpr std::size_t sgr = 131;
constexpr std::size_t op = 297;
constexpr std::size_t setaf = 359;
constexpr std::size_t setab = 360;

inline void put16(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// A description in the legacy format, laid out as tic lays it out: no
// booleans, numbers up to `colors`, string offsets up to the last string given.
inline std::string compiled_description(const std::string& names, std::optional<int> colors,
                                        const std::map<std::size_t, std::string>& strings) {
    const int number_count = colors ? 14 : 0;
    const int string_count = strings.empty() ? 0 : static_cast<int>(strings.rbegin()->first) + 1;
    std::string table;
    std::vector<int> offsets(static_cast<std::size_t>(string_count), -1);
    for (const auto& [index, value] : strings) {
        offsets[index] = static_cast<int>(table.size());
        table += value;
        table += '\0';
    }
    std::string out;
    put16(out, 0432);
    put16(out, static_cast<int>(names.size()) + 1);
    put16(out, 0);
    put16(out, number_count);
    put16(out, string_count);
    put16(out, static_cast<int>(table.size()));
    out += names;
    out += '\0';
    if (out.size() % 2 != 0) out += '\0';
    for (int i = 0; i < number_count; ++i) put16(out, i == 13 ? *colors : -1);
    for (const int offset : offsets) put16(out, offset);
    return out + table;
}

inline runner::EnvironmentReader environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) {
        const auto found = values.find(name);
        if (found == values.end()) return runner::EnvironmentValue{};
        return runner::EnvironmentValue(found->second);
    };
}

// tic and tput, found by the build; tests that need them skip without.
inline bool have_terminfo_tools() { return std::string(TIC_PROGRAM) != "" && std::string(TPUT_PROGRAM) != ""; }

#define SKIP_WITHOUT_TERMINFO_TOOLS() \
    if (!colour_test::have_terminfo_tools()) GTEST_SKIP() << "tic and tput are not installed"

// Compiles terminfo source text into `directory` (user-defined capabilities allowed).
inline void tic(const fs::path& directory, const std::string& source) {
    const fs::path file = directory / "source.ti";
    write_file(file, source);
    platform::ProcessSpec spec;
    spec.program = TIC_PROGRAM;
    spec.arguments = {"-x", "-o", directory.string(), file.string()};
    const auto result = platform::run_process(spec);
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// What tput prints for a capability of terminal `term` found under `terminfo`.
inline std::string tput(const std::string& terminfo, const std::string& term, std::vector<std::string> arguments) {
    platform::ProcessSpec spec;
    spec.program = TPUT_PROGRAM;
    spec.arguments = {"-T" + term, "--"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.environment = {{"TERMINFO", terminfo}, {"TERMINFO_DIRS", std::nullopt}};
    return platform::run_process(spec).out;
}

}  // namespace colour_test
