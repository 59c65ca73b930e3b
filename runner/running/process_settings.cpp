/*
 * Turns two environment values into process settings, leaving the default in place for a value it
 * cannot use.
 */
#include "runner/running/process_settings.hpp"

#include <algorithm>
#include <limits>

#include "runner/text/unsigned_number.hpp"

namespace runner {

ProcessSettings read_process_settings(const EnvironmentReader& env) {
    ProcessSettings settings;
    if (const auto value = env("BACKTRACE").text; value && *value != "0") {
        settings.backtrace = *value == "full" ? Backtrace::Full : Backtrace::Short;
    }
    if (const auto value = env("MIN_STACK").text) {
        const auto size = unsigned_number(*value);
        // Compared before the cast, so a number too large for size_t leaves the default instead of
        // being cut short. A value of 1000 is raised to 262144.
        if (size && *size <= std::numeric_limits<std::size_t>::max()) {
            settings.test_stack_size =
                std::max(static_cast<std::size_t>(*size), ProcessSettings::minimum_test_stack_size);
        }
    }
    return settings;
}

}  // namespace runner
