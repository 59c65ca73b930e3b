#pragma once
/// The suite's tests, in ascending byte order of their names.

#include <vector>

#include "runner/test_record.hpp"

namespace suite {

const std::vector<runner::TestRecord>& registry();

}  // namespace suite
