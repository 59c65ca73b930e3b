#pragma once
// What the tests expect where Linux and Windows differ; every other
// expectation is the same on both. The Linux texts are written out in full;
// the Windows ones are built from the system's own texts, since its messages
// depend on the system's language and version.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace system_expectations {

#ifdef _WIN32
inline constexpr bool windows = true;
#else
inline constexpr bool windows = false;
#endif

// The diagnostic form of a Windows error of kind NotFound, with the system's text.
inline std::string windows_not_found(int code) {
    return "Os { code: " + std::to_string(code) + ", kind: NotFound, message: " +
           platform::quoted(platform::os_error_text(code)) + " }";
}

// Opening or starting a file that does not exist, in a directory that does.
inline std::string missing_file_error() {
    if constexpr (windows) {
        constexpr int file_not_found = 2;
        return windows_not_found(file_not_found);
    }
    return R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
}

// The short form of missing_file_error().
inline std::string missing_file_description() {
    if constexpr (windows) {
        return platform::os_error_text(2) + " (os error 2)";
    }
    return "No such file or directory (os error 2)";
}

// Opening or starting a file, or creating a directory, inside a directory
// that does not exist. Windows tells a
// missing directory (ERROR_PATH_NOT_FOUND) from a missing file.
inline std::string missing_directory_error() {
    if constexpr (windows) {
        constexpr int path_not_found = 3;
        return windows_not_found(path_not_found);
    }
    return missing_file_error();
}

// An argument as a child receives it: Windows hands the command line over as
// UTF-16 text, in which bytes that are not UTF-8 become U+FFFD.
inline std::string argument_received(std::string_view bytes) {
    return windows ? platform::lossy_utf8(bytes) : std::string(bytes);
}

// The exit code a process's exit(code) leaves its parent: POSIX systems keep
// the low eight bits, Windows all 32 (an exception code such as 0xC0000005
// reads as a negative number).
inline constexpr int exit_code_seen(int code) { return windows ? code : code & 0xFF; }

// The exit code of a process that ends by SIGTERM. On POSIX systems it has
// none; the Windows C runtime ends the process with exit code 3.
inline constexpr std::optional<int> sigterm_exit_code = windows ? std::optional<int>(3) : std::nullopt;

// The same for a tool run, whose exit status is -1 when it has no exit code.
inline constexpr int killed_tool_exit_code = sigterm_exit_code.value_or(-1);

// The exit code of a child killed by kill_live_children: none after the
// signal on POSIX systems; 1 from the job's termination on Windows.
inline constexpr std::optional<int> killed_child_exit_code = windows ? std::optional<int>(1) : std::nullopt;

// Starting a process under emulation takes many times longer: tests that start
// many start fewer there, and give starting more time.
inline constexpr int many_processes = windows ? 10 : 30;
// Whether starting a process takes well under orphan_output_grace; under
// emulation a start alone can take longer.
inline constexpr bool quick_process_start = !windows;
// How long a quick run may take while another thread starts many processes.
inline constexpr std::chrono::milliseconds slowest_quick_run{windows ? 10'000 : 5'000};
// How long starting a process that starts a child of its own may take on a busy machine.
inline constexpr std::chrono::milliseconds process_start_allowance{windows ? 5'000 : 3'000};

}  // namespace system_expectations
