#pragma once
/// Words for a POSIX shell: the replay's script and the command lines the
/// reports show are both read, or run, by one.

#include <string>
#include <string_view>

namespace suite {

/// `text` as one word for a POSIX shell: in single quotes, a single quote
/// written '\''. Every byte stands for itself.
std::string sh_quoted(std::string_view text);

/// A word as a reader would type it: bare when nothing in it is special to a
/// shell, else sh_quoted.
std::string typed_word(std::string_view word);

}  // namespace suite
