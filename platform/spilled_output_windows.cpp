#include "spilled_output.hpp"

#include <algorithm>
#include <utility>

#include "io_error.hpp"
#include "windows.hpp"

namespace platform {

namespace {

HANDLE handle_of(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

// Reads up to `size` bytes at `offset` through the handle, whatever its own
// position; the count read, 0 at the end.
DWORD read_at(HANDLE file, char* buffer, DWORD size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer, size, &got, &at) && GetLastError() != ERROR_HANDLE_EOF) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    return got;
}

void write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            throw IoError::os(static_cast<int>(GetLastError()));
        }
        if (written == 0) {
            throw IoError::of_kind(ErrorKind::WriteZero);
        }
        bytes.remove_prefix(written);
    }
}

// A new file of ours: CREATE_NEW fails on any existing name, a link or
// junction included, and the flag keeps a reparse point from being followed.
// Shared for deletion, so that removing a home is never refused for our own
// handle.
HANDLE create_new(const std::string& path, DWORD access) {
    const HANDLE file = CreateFileW(to_wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw IoError::os(static_cast<int>(GetLastError()));
    }
    return file;
}

}  // namespace

SpilledOutput SpilledOutput::create(std::shared_ptr<const Folder> folder, const std::string& name) {
    const HANDLE file = create_new(folder->path_of(name), GENERIC_READ | GENERIC_WRITE);
    SpilledOutput spilled;
    spilled.folder_ = std::move(folder);
    spilled.name_ = name;
    spilled.file_ = reinterpret_cast<std::intptr_t>(file);
    return spilled;
}

void SpilledOutput::remove() noexcept {
    if (!folder_) {
        return;
    }
    CloseHandle(handle_of(file_));
    try {
        DeleteFileW(to_wide(path()).c_str());  // the folder goes with whatever stays
    } catch (...) {
    }
    folder_.reset();
    file_ = -1;
}

void SpilledOutput::append(std::string_view bytes) {
    write_all(handle_of(file_), bytes);
    size_ += bytes.size();
}

void SpilledOutput::read(const std::function<bool(std::string_view)>& piece, std::size_t piece_size) const {
    const auto buffer = std::make_unique<char[]>(piece_size);
    for (std::uint64_t at = 0; at < size_;) {
        const auto want = static_cast<DWORD>(std::min<std::uint64_t>({size_ - at, piece_size, 1u << 30}));
        const DWORD got = read_at(handle_of(file_), buffer.get(), want, at);
        if (got == 0) {
            throw IoError::with_message(ErrorKind::UnexpectedEof, "the kept output " + path() + " is cut short");
        }
        at += got;
        if (!piece(std::string_view(buffer.get(), got))) {
            return;
        }
    }
}

void SpilledOutput::keep_as(const Folder& folder, const std::string& name) const {
    // Copied through the handle: a hard link would go by the file's name.
    Handle target(create_new(folder.path_of(name), GENERIC_WRITE));
    read([&](std::string_view bytes) {
        write_all(target.get(), bytes);
        return true;
    });
}

}  // namespace platform
