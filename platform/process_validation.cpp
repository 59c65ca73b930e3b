/*
 * Checks a process description in one pass: a bad variable name throws at once, while a nul byte
 * is only noted and thrown after the loops.
 */
#include "process_validation.hpp"

#include <string_view>

#include "io_error.hpp"

namespace platform {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void check_usable(const ProcessSpec& process) {
    bool nul = has_nul(process.program);
    for (const auto& argument : process.arguments) {
        nul = nul || has_nul(argument);
    }
    for (const auto& [name, value] : process.environment) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw IoError::with_message(ErrorKind::InvalidInput,
                                        "environment variable name is empty or contains '=': " + quoted(name));
        }
        // An absent value asks for the variable's removal, so only its name is checked.
        nul = nul || has_nul(name) || (value && has_nul(*value));
    }
    if (nul) {
        throw IoError::with_message(ErrorKind::InvalidInput, "nul byte found in program, argument or environment");
    }
}

}  // namespace platform
