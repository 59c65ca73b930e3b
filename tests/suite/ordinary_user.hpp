#pragma once
// Running the suite as an ordinary user, `nobody`, from a test that runs as
// root. The build tree may sit in a folder only its owner can enter (root's
// home, any mktemp -d folder): nobody runs copies of the programs, kept in a
// folder of the test's own that anyone may enter.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/suite/test_programs.hpp"

namespace ordinary_user {

inline constexpr const char* setpriv = "/usr/bin/setpriv";
inline constexpr uid_t nobody = 65534;

/// The program and arguments that run a command as nobody.
inline std::vector<std::string> as_nobody() { return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"}; }

/// Why this test cannot run the suite as nobody here; empty when it can.
inline std::string cannot_run_as_nobody() {
    if (geteuid() != 0) {
        return "only root can run the suite as another user";
    }
    if (access(setpriv, X_OK) != 0) {
        return std::string("no ") + setpriv + " to run the suite as nobody";
    }
    return "";
}

/// Copies of the suite built against the fake tool and of the fake tool in
/// SCRATCH/bin, SCRATCH and bin opened to everyone; the folder, or empty with
/// `why` set where nobody still cannot run them (a folder above SCRATCH that
/// only its owner may enter).
inline std::filesystem::path stage_programs(const std::filesystem::path& scratch, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path bin = scratch / "bin";
    fs::create_directory(bin);
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(scratch, open);
    fs::permissions(bin, open);
    fs::copy_file(test_programs::native_zorl_fake, bin / "native_zorl_fake");
    fs::copy_file(test_programs::fake_zorl, bin / "fake_zorl");
    const std::string check = std::string(setpriv) + " --reuid=65534 --regid=65534 --clear-groups test -x '" +
                              (bin / "native_zorl_fake").string() + "'";
    if (std::system(check.c_str()) != 0) {
        why = (bin / "native_zorl_fake").string() + " cannot be run by nobody: the temporary folder " +
              fs::temp_directory_path().string() + " or one above it is closed to other users";
        return {};
    }
    return bin;
}

}  // namespace ordinary_user
