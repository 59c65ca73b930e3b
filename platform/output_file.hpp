#pragma once
/// A file written through, without buffering: every write reaches the system
/// at once, and its errors carry the system's own error number.

#include <string>
#include <string_view>

#include "io_error.hpp"

namespace platform {

class OutputFile {
public:
    enum class Creation {
        /// A file named by the user: created, or an existing one truncated,
        /// through a link too.
        Replace,
        /// A file in a place another program may change: created, or an
        /// existing one truncated, but never through a link (FilesystemLoop
        /// on POSIX systems; on Windows a link there is replaced).
        ReplaceNotThroughLink,
        /// A file of the program's own: created new, never through a name that
        /// exists already, a link included (AlreadyExists then), so that
        /// nothing another program planted there is written through.
        New,
        /// A file named by the user that others add to as well: created, or
        /// an existing one kept, every write going to its end.
        Append,
        /// A file named by the user, only when it exists already (through a
        /// link too), kept as it is, every write going to its end: NotFound
        /// when there is none, and nothing is made.
        Existing,
    };
    /// Opens the file at the UTF-8 path for writing. Throws IoError.
    explicit OutputFile(const std::string& path, Creation creation = Creation::Replace);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /// Writes all bytes. Throws IoError.
    void write(std::string_view bytes);

    /// Empties the file this object holds open, whatever its name now names;
    /// later writes start at its beginning. Throws IoError.
    void empty();

private:
    struct Handle;
    Handle* handle_;
};

}  // namespace platform
