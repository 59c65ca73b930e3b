#pragma once
/// Moving a kept home into a build system's outputs folder.

#include <string>
#include <string_view>

namespace suite {

/// Moves the kept home at `home`, made by `test`, to `<outputs>/<test>/<home's
/// name>` (a test name's characters that no file name may hold become "_")
/// and returns its new path. A move across file systems copies and then
/// removes; the copy follows no link the tool left in the home (each stays a
/// link, or on Windows is left out) and opens nothing but directories and
/// regular files. What it leaves out is listed, one "<path>: <why>" a line, in
/// `replay/left-out` of the copy. Once the copy is whole, what of the original
/// cannot be removed is named in a warning on standard error. Throws
/// platform::IoError; the home then stays where it was.
std::string move_to_outputs(const std::string& home, std::string_view test, const std::string& outputs);

}  // namespace suite
