#pragma once
/// A number of bytes as the reports say it.

#include <cstdint>
#include <string>

namespace runner {

/// A stream's size: "1 byte", "12 bytes".
std::string size_in_bytes(std::uint64_t size);

}  // namespace runner
