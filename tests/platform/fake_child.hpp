/*
 * Fills in the helper's path, arguments and optional input, leaving other fields, such as the time
 * limit, at their defaults for callers to set.
 */
#pragma once
// Builds process descriptions that start the helper program tests/fakes/fake_child.

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

inline platform::ProcessSpec fake_child(std::vector<std::string> arguments,
                                        std::optional<std::string> input = std::nullopt) {
    platform::ProcessSpec spec;
    spec.program = FAKE_CHILD_PATH;
    spec.arguments = std::move(arguments);
    spec.input = std::move(input);
    return spec;
}
