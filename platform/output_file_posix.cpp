/*
 * Opens a file with flags chosen by Creation and passes each write straight to the descriptor,
 * which the object owns until its destruction.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct OutputFile::Handle {
    int fd;
};

OutputFile::OutputFile(const std::string& path, Creation creation) {
    // O_EXCL makes New fail on any existing name; Existing leaves out O_CREAT, so a missing file
    // gives ENOENT instead of being made.
    const int how = creation == Creation::New                     ? O_CREAT | O_EXCL | O_NOFOLLOW
                    : creation == Creation::ReplaceNotThroughLink ? O_CREAT | O_TRUNC | O_NOFOLLOW
                    : creation == Creation::Append                ? O_CREAT | O_APPEND
                    : creation == Creation::Existing              ? O_APPEND
                                                                  : O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | how, 0666);
    if (fd < 0) {
        throw IoError::os(errno);
    }
    handle_ = new Handle{fd};
}

OutputFile::~OutputFile() {
    ::close(handle_->fd);
    delete handle_;
}

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal came before any byte was written: the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            throw IoError::os(errno);
        }
        if (written == 0) {
            // Trying again after a write of nothing could loop for ever.
            throw IoError::of_kind(ErrorKind::WriteZero);
        }
        // The system may take less than asked: of 10 bytes with 4 written, the last 6 go round
        // again.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OutputFile::empty() {
    // Writes go to the end (O_APPEND) or on from where they were: after the
    // cut, the start in both cases.
    if (::ftruncate(handle_->fd, 0) != 0 || ::lseek(handle_->fd, 0, SEEK_SET) < 0) {
        throw IoError::os(errno);
    }
}

}  // namespace platform
