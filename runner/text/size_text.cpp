/*
 * Words a byte count, with the singular for exactly 1, so 0 reads "0 bytes".
 */
#include "runner/text/size_text.hpp"

namespace runner {

std::string size_in_bytes(std::uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

}  // namespace runner
