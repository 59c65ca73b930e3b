#include "output_file.hpp"

#include <algorithm>

#include "directory_walk_windows.hpp"
#include "windows.hpp"

namespace platform {

struct OutputFile::Handle {
    platform::Handle file;
};

OutputFile::OutputFile(const std::string& path, Creation creation) {
    // CREATE_NEW fails on any existing name, a link or junction included; the
    // flag keeps a reparse point from being followed all the same. Shared for
    // deletion, so that removing a home is never refused for our own handle.
    // A handle opened with FILE_APPEND_DATA alone writes at the end, always.
    // An existing file is opened for writing anywhere, so that empty() can
    // cut it; its writes start at its end.
    const bool fresh = creation == Creation::New;
    const bool append = creation == Creation::Append;
    const bool existing = creation == Creation::Existing;
    const bool not_through_link = creation != Creation::Replace && !append && !existing;
    // Through the \\?\ form: a path past MAX_PATH (an outputs folder deep in a
    // build system's tree) is reached all the same.
    const std::wstring extended = extended_path(to_wide(path));
    if (extended.empty()) {
        throw IoError::os(ERROR_INVALID_NAME);
    }
    HANDLE file = CreateFileW(extended.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              fresh      ? CREATE_NEW
                              : append   ? OPEN_ALWAYS
                              : existing ? OPEN_EXISTING
                                         : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | (not_through_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    handle_ = new Handle{platform::Handle(file)};
    if (existing && !SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) {
        const auto error = static_cast<int>(GetLastError());
        delete handle_;
        throw IoError::os(error);
    }
}

OutputFile::~OutputFile() { delete handle_; }

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_->file.get(), bytes.data(), chunk, &written, nullptr)) {
            throw IoError::os(static_cast<int>(GetLastError()));
        }
        if (written == 0) {
            throw IoError::of_kind(ErrorKind::WriteZero);
        }
        bytes.remove_prefix(written);
    }
}

void OutputFile::empty() {
    if (!SetFilePointerEx(handle_->file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_->file.get())) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
}

}  // namespace platform
