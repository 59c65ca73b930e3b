/*
 * Adapts the path-based removal for callers holding UTF-8 text and for callers ready to retry
 * until a time limit, reporting failures as error codes.
 */
#include "remove_tree.hpp"

#include <algorithm>
#include <thread>

#include "io_error.hpp"
#include "path_text.hpp"

namespace platform {

std::error_code remove_tree(const std::string& root) noexcept {
    try {
        // The removal itself is noexcept, so only converting the text can reach the handlers
        // below.
        return remove_tree(path_from_utf8(root));
    } catch (const IoError&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code remove_tree_patiently(const std::filesystem::path& root,
                                      std::chrono::steady_clock::time_point give_up) noexcept {
    std::chrono::milliseconds pause{10};
    for (;;) {
        const std::error_code error = remove_tree(root);
        const auto now = std::chrono::steady_clock::now();
        // Tested after the try, so one removal is made even when give_up has already passed.
        if (!error || !removal_may_pass_later(error) || now >= give_up) {
            return error;
        }
        // The last try comes at the limit, not a long pause before it.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
        // Uncut pauses run 10, 20, 40, 80, 160, then 200 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds{200});
    }
}

}  // namespace platform
