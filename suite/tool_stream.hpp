#pragma once
/// One output stream of a tool run, as the checks read it: its text is its
/// bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
///
/// A short stream is held in memory; a long one stays in the file the tool run
/// wrote it to (platform::SpilledOutput), and is read back from there whenever
/// a check searches it, so that a check still decides on the whole stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.hpp"
#include "platform/spilled_output.hpp"
#include "runner/running/process_steps.hpp"

namespace suite {

class ToolStream {
public:
    ToolStream() = default;
    /// `bytes` is the whole stream, unless `file` holds it.
    ToolStream(std::string bytes, platform::SpilledOutput file);

    /// The number of bytes the tool wrote.
    std::uint64_t size() const noexcept { return file_.exists() ? file_.size() : bytes_.size(); }
    bool empty() const noexcept { return size() == 0; }
    const platform::SpilledOutput& file() const noexcept { return file_; }

    /// Whether the text holds `literal` anywhere. Throws IoError when the file
    /// cannot be read.
    bool contains(std::string_view literal) const;

    /// The text as a failure message shows it: whole when it has at most
    /// `limit` bytes; else its first limit/2 bytes and its last limit - limit/2
    /// bytes (fewer where a character would be cut), with a line between them:
    ///   [... <N> bytes left out ...]
    /// N counts the bytes of text between the two parts; a line break ends the
    /// first part when it does not end in one. Throws IoError when the file
    /// cannot be read.
    std::string excerpt(std::uint64_t limit) const;

private:
    // Hands the text to `piece` in order; stops when it returns false.
    void read_text(const std::function<bool(std::string_view)>& piece) const;

    std::string bytes_;
    std::optional<std::string> decoded_;  ///< only for bytes in memory that are not valid UTF-8
    platform::SpilledOutput file_;
};

/// The excerpt of the bytes in the file `name` of `folder`, which the suite
/// wrote and keeps (a replay's stream), by the rule of ToolStream::excerpt,
/// with the file's size. Throws IoError when the file cannot be read, or is no
/// regular file (platform::Folder::read_file).
runner::StreamExcerpt file_excerpt(const platform::Folder& folder, const std::string& name, std::uint64_t limit);

}  // namespace suite
