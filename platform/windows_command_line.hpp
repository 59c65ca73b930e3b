#pragma once
/// How a Windows program's command line carries its arguments. Windows hands a
/// program one line of text, which its C runtime splits back into arguments;
/// this writes the line so that the split gives back exactly the arguments.
/// Needed on every system: the suite starts Windows tools, and also writes
/// replay.cmd scripts on any system.

#include <string>
#include <string_view>

namespace platform {

/// One argument as the C runtime reads it back (UTF-8 in, UTF-8 out): as it is
/// when it is not empty and holds no blank or quote; else in quotes, where a
/// quote is escaped by a backslash and backslashes are doubled only where a
/// quote follows them.
std::string windows_quoted_argument(std::string_view argument);

}  // namespace platform
