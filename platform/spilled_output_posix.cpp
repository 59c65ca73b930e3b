/*
 * Keeps a spilled stream in one file reached through a single descriptor, from its exclusive
 * creation to its unlinking. Appending and reading both use explicit offsets, so neither depends
 * on the descriptor's position, and `size_` serves as both the next write offset and the end for
 * readers. Keeping the stream under another name tries a hard link first where /proc is available,
 * and otherwise copies the bytes to a new file.
 */
#include "spilled_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "io_error.hpp"
#include "native_zorl/system_features.hpp"
#include "os_error.hpp"

namespace platform {

namespace {

// Copies `size` bytes from the start of `from` to `to`.
void copy_bytes(int from, int to, std::uint64_t size) {
    constexpr std::size_t piece_size = 64 * 1024;
    const auto buffer = std::make_unique<char[]>(piece_size);
    for (std::uint64_t at = 0; at < size;) {
        // The last piece is cut to what remains: a `size` of 150000 is copied as 65536, 65536 and
        // 18928 bytes.
        const std::size_t want = size - at < piece_size ? static_cast<std::size_t>(size - at) : piece_size;
        const ssize_t got = ::pread(from, buffer.get(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw got == 0 ? IoError::of_kind(ErrorKind::UnexpectedEof) : IoError::os(errno);
        }
        // A write may take only part of the piece, so the rest is offered again before `at` moves
        // on and the buffer is refilled.
        for (ssize_t written = 0; written < got;) {
            const ssize_t now = ::write(to, buffer.get() + written, static_cast<std::size_t>(got - written));
            if (now < 0 && errno == EINTR) {
                continue;
            }
            if (now <= 0) {
                throw now == 0 ? IoError::of_kind(ErrorKind::WriteZero) : IoError::os(errno);
            }
            written += now;
        }
        at += static_cast<std::uint64_t>(got);
    }
}

}  // namespace

SpilledOutput SpilledOutput::create(std::shared_ptr<const Folder> folder, const std::string& name) {
    const int fd = ::openat(folder->native(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw IoError::os(errno);
    }
    SpilledOutput file;
    file.folder_ = std::move(folder);
    file.name_ = name;
    file.file_ = fd;
    return file;
}

void SpilledOutput::remove() noexcept {
    // A null `folder_` means no file is owned, as after a move or an earlier removal, so the
    // descriptor is closed only once.
    if (!folder_) {
        return;
    }
    ::close(static_cast<int>(file_));
    // By its name in the suite's own folder: whatever stands there now goes
    // with the folder anyway.
    ::unlinkat(folder_->native(), name_.c_str(), 0);
    folder_.reset();
    file_ = -1;
}

void SpilledOutput::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // Written at `size_`, which grows by what was really taken: if 4 of 10 bytes go in at 100,
        // the other 6 follow at 104. After a throw, it still counts the bytes that went in.
        const ssize_t written = ::pwrite(static_cast<int>(file_), bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw written == 0 ? IoError::of_kind(ErrorKind::WriteZero) : IoError::os(errno);
        }
        size_ += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// `piece_size` must not be 0: a read of no bytes would be taken for a file cut short.
void SpilledOutput::read(const std::function<bool(std::string_view)>& piece, std::size_t piece_size) const {
    const auto buffer = std::make_unique<char[]>(piece_size);
    for (std::uint64_t at = 0; at < size_;) {
        const std::size_t want = size_ - at < piece_size ? static_cast<std::size_t>(size_ - at) : piece_size;
        const ssize_t got = ::pread(static_cast<int>(file_), buffer.get(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw IoError::with_message(os_error_kind(errno), "cannot read the kept output " + path() + ": " +
                                                                   IoError::os(errno).description());
        }
        if (got == 0) {
            throw IoError::with_message(ErrorKind::UnexpectedEof, "the kept output " + path() + " is cut short");
        }
        at += static_cast<std::uint64_t>(got);
        // The view points into the buffer that the next read overwrites, so `piece` must copy what
        // it wants to keep. A short read makes a shorter piece.
        if (!piece(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
            return;
        }
    }
}

void SpilledOutput::keep_as(const Folder& folder, const std::string& name) const {
#if NATIVE_ZORL_HAVE_PROC_STAT
    // The file itself, through its descriptor, whatever its name is now.
    const std::string self = "/proc/self/fd/" + std::to_string(file_);
    // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes the new name refer to the
    // open file instead.
    if (::linkat(AT_FDCWD, self.c_str(), folder.native(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
    }
    // A taken name is final, as the exclusive open below would refuse it too.
    if (errno == EEXIST) {
        throw IoError::os(errno);
    }
    // Another file system, or a file removed meanwhile: copied.
#endif
    const int target = ::openat(folder.native(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        throw IoError::os(errno);
    }
    try {
        copy_bytes(static_cast<int>(file_), target, size_);
    } catch (...) {
        ::close(target);
        throw;
    }
    ::close(target);
}

}  // namespace platform
