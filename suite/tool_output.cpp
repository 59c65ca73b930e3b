/*
 * Holds a tool run's exit code and output streams, and turns a stream's read failure into message
 * text.
 */
#include "suite/tool_output.hpp"

#include <utility>

#include "platform/io_error.hpp"

namespace suite {

ToolOutput::ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err, std::uint64_t excerpt_limit)
    : status(exit_status), out_(std::move(out)), err_(std::move(err)), excerpt_limit_(excerpt_limit) {}

std::string StreamText::shown() const {
    try {
        return stream_->excerpt(excerpt_limit_);
    } catch (const platform::IoError& error) {
        // Thrown from here, the error would replace the failure message being built.
        return "[the tool's output cannot be read back: " + error.diagnostic() + "]";
    }
}

}  // namespace suite
