#include "remove_tree.hpp"

#include <algorithm>
#include <thread>

namespace platform {

std::error_code remove_tree_patiently(const std::filesystem::path& root,
                                      std::chrono::steady_clock::time_point give_up) noexcept {
    std::chrono::milliseconds pause{10};
    for (;;) {
        const std::error_code error = remove_tree(root);
        const auto now = std::chrono::steady_clock::now();
        if (!error || !removal_may_pass_later(error) || now >= give_up) {
            return error;
        }
        // The last try comes at the limit, not a long pause before it.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{200});
    }
}

}  // namespace platform
