#pragma once
// The lines of the suite's test source file, where every test record and every
// failure report points.

#include <fstream>
#include <string>
#include <vector>

#include "tests/suite/test_programs.hpp"

inline const std::vector<std::string>& test_source_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> read;
        std::ifstream file(test_programs::test_source, std::ios::binary);
        for (std::string line; std::getline(file, line);) {
            read.push_back(line);
        }
        return read;
    }();
    return lines;
}

#include "suite/registry.hpp"

/// How many tests the suite registers, less `others`, as a report counts them.
inline std::string registered_tests(std::size_t others = 0) {
    return std::to_string(suite::registry().size() - others);
}
