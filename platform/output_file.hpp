#pragma once
/// A file written through, without buffering: every write reaches the system
/// at once, and its errors carry the system's own error number.

#include <string>
#include <string_view>

#include "io_error.hpp"

namespace platform {

class OutputFile {
public:
    /// Creates the file at the UTF-8 path, truncating an existing one.
    /// Throws IoError.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /// Writes all bytes. Throws IoError.
    void write(std::string_view bytes);

private:
    struct Handle;
    Handle* handle_;
};

}  // namespace platform
