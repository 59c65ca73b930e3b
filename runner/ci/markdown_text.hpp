#pragma once
/// Text placed in Markdown so that it shows as itself: whatever it holds, it
/// cannot end the block it is in, start another or pass HTML through. Read as
/// GitHub reads Markdown (CommonMark with its extensions).

#include <string>
#include <string_view>

namespace runner {

/// `text` as a fenced code block, its line feed included: the fence is
/// longer than any run of backticks in the text, so that no line of the text
/// closes it. `info` names the language and must hold no backtick.
std::string fenced_block(std::string_view text, std::string_view info = {});

/// `text` for a heading, a table cell or a sentence: every ASCII punctuation
/// character escaped with a backslash, so that none of them is markup, and
/// every control character (line ends too) made a space.
std::string markdown_escaped(std::string_view text);

}  // namespace runner
