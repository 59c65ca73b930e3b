#pragma once
// Whole files read back by our tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_files {

/// Every byte of the file; empty when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace test_files
