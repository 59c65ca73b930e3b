#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the tool needs from the operating system apart from sockets; one source file per system.
namespace zorl::sys {

/// Readies the process: broken pipes become write errors instead of a signal, and the
/// standard streams carry bytes unchanged.
void prepare_process();

/// The arguments after the program name, as UTF-8 text.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

/// The value of an environment variable as UTF-8 text; nullopt when it is unset.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

/// The value of an environment variable read as a path; nullopt when it is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(const char* name);

/// From now on, an interrupt or termination request sets a flag instead of ending the process,
/// so that a waiting command can clean up first. Where the system allows it the request also
/// cuts a blocking wait short; elsewhere the wait sees the flag when its short time-out ends.
void watch_termination();

/// True once a request seen by watch_termination() has arrived.
[[nodiscard]] bool termination_requested() noexcept;

[[nodiscard]] long long process_id() noexcept;

/// Fills `out` from the system's cryptographic random source; throws Error if it fails.
void random_bytes(std::span<unsigned char> out);

enum class FileAccess { Shared, OwnerOnly };

/// Why a file was not read.
struct ReadProblem {
    enum class Kind {
        Missing,    // nothing by that name
        NotRegular, // a FIFO, device, directory or socket
        TooLarge,   // more bytes than the reader takes
        System,     // the system failed (no descriptor or memory left, an I/O error...): the file may be fine
    };
    Kind kind = Kind::System;
    std::string text; // in a few words, for a message
};

/// Reads the regular file at `path` whole when it holds at most `limit` bytes. Nothing else
/// (a FIFO, device, directory or socket planted in its place) is read or left to block the
/// caller: such a file is refused. Nullopt with `problem` set to why.
[[nodiscard]] std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                           ReadProblem& problem);

/// read_regular_file for a caller that needs only the text of the problem.
[[nodiscard]] std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                           std::string& problem);

/// Like read_regular_file, but the first `count` bytes (fewer if the file is shorter) of a
/// regular file of any size.
[[nodiscard]] std::optional<std::string> read_regular_file_head(const std::filesystem::path& path, std::size_t count,
                                                                std::string& problem);

/// Appends `bytes` in one write to the regular file at `path`, creating it owner-only if it is
/// missing; throws Error when that fails or something other than a regular file is there.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

/// Names the running process for as long as it runs: its id and, where the system tells it,
/// its start time, so that a later process given the same id is not taken for it. Digits with
/// one '.' between the two parts.
[[nodiscard]] std::string process_tag();

/// False once the process named by `tag` (from process_tag, maybe of another process) has
/// ended, also when `tag` is not one; true while it runs or when the system cannot tell.
[[nodiscard]] bool is_process_running(std::string_view tag);

/// A seam for tests of crash windows: when ZORL_TEST_STOP_AT equals `point`, the process stops
/// here. On POSIX systems it stops itself (SIGSTOP), so that the test can kill it or let it go
/// on; elsewhere it ends at once, as if killed. Does nothing otherwise.
void test_stop_point(std::string_view point);

/// Writes `bytes` to a fresh temporary file in the directory of `path`, then renames it over
/// `path`, so that a reader sees the old content or the new one, never a part.
/// OwnerOnly creates the file readable and writable by its owner alone. The temporary file is
/// `.<name>.tmp-<process tag>-<random>`, so that one left by a writer that was killed can be
/// told from one still being written.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FileAccess access);

/// True for the name of a temporary file of write_file_atomically whose writer has ended: nobody
/// will finish it. False for any other name, and while the writer may still run.
[[nodiscard]] bool is_abandoned_temporary(std::string_view file_name);

/// Removes the abandoned temporary files directly in `dir`. A failure leaves them for a later call.
void remove_abandoned_temporaries(const std::filesystem::path& dir);

/// One descriptor held back for the moments when a file must be read while connections may
/// have taken all the others: let go for that moment, taken again after. Where the system has
/// no small bound on open files this holds nothing.
class SpareDescriptor {
public:
    SpareDescriptor() { restore(); }
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;
    ~SpareDescriptor() { release(); }

    void release() noexcept;
    /// Takes the descriptor again if it is not held; without one left, tries again next time.
    void restore() noexcept;

private:
    int descriptor_ = -1;
};

} // namespace zorl::sys
