#pragma once
/// Moving a kept home into a build system's outputs folder.

#include <string>
#include <system_error>
#include <string_view>

namespace suite {

/// Moves the kept home at `home`, made by `test`, to `<outputs>/<test>/<home's
/// name>` (a test name's characters that no file name may hold become "_")
/// and returns its new path. A move across file systems copies and then
/// removes; the copy follows no link the tool left in the home (each stays a
/// link, or on Windows is left out) and opens nothing but directories and
/// regular files. What it leaves out is listed, one "<path>: <why>" a line, in
/// `replay/left-out` of the copy. Once the copy is whole, the home is the copy,
/// whatever of the original cannot be removed: that is the error it gives
/// beside the new path, for the caller to name. Throws platform::IoError; the
/// home then stays where it was.
struct MovedHome {
    std::string path;
    std::error_code original_left;  ///< why the original stays, when it does
};
MovedHome move_to_outputs(const std::string& home, std::string_view test, const std::string& outputs);

/// Where move_to_outputs puts the home `home` of `test`.
std::string outputs_destination(const std::string& home, std::string_view test, const std::string& outputs);

}  // namespace suite
