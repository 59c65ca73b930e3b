#include "remove_tree.hpp"

#include "io_error.hpp"
#include "path_text.hpp"

namespace platform {

std::error_code remove_tree(const std::string& root) noexcept {
    try {
        return remove_tree(path_from_utf8(root));
    } catch (const IoError&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
