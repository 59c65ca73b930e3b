#pragma once
/// What a tool run gave: its exit code and its two output streams, as the
/// checks and the failure messages read them.

#include <cstdint>
#include <optional>
#include <string>

#include "suite/tool_stream.hpp"

namespace suite {

/// The text of a captured stream: its bytes decoded as UTF-8, every invalid
/// sequence replaced by U+FFFD. A view of the ToolOutput it came from, which
/// must outlive it. Joined to a check's text with `+`, it gives a message that
/// is only built when the check fails: a stream can be large, and a passing
/// check copies none of it. A message shows at most NATIVE_ZORL_TOOL_OUTPUT_EXCERPT
/// bytes of the text (ToolStream::excerpt).
class StreamText {
public:
    StreamText(const ToolStream& stream, std::uint64_t excerpt_limit) noexcept
        : stream_(&stream), excerpt_limit_(excerpt_limit) {}
    bool empty() const noexcept { return stream_->empty(); }
    const ToolStream& stream() const noexcept { return *stream_; }
    /// The text as a failure message shows it (ToolStream::excerpt); a stream
    /// that cannot be read back still gives a message.
    std::string shown() const;

private:
    const ToolStream* stream_;
    std::uint64_t excerpt_limit_;
};

/// What a tool run gave.
class ToolOutput {
public:
    ToolOutput(std::optional<int> exit_status, ToolStream out, ToolStream err, std::uint64_t excerpt_limit);

    std::optional<int> status;  ///< absent when the tool ended without an exit code

    /// The exit code; -1 when there is none.
    int code() const noexcept { return status.value_or(-1); }
    StreamText stdout_text() const noexcept { return StreamText(out_, excerpt_limit_); }
    StreamText stderr_text() const noexcept { return StreamText(err_, excerpt_limit_); }

private:
    ToolStream out_;
    ToolStream err_;
    std::uint64_t excerpt_limit_;
};

}  // namespace suite
