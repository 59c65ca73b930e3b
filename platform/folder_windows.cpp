/*
 * Does the Folder operations by path: each joins its names to the stored path and passes the
 * result to std::filesystem, a file stream or the platform's own file and tree helpers. The
 * descriptor is -1 in the folders opened here, so a non-empty path is what marks one as open.
 * Paths are kept as UTF-8 text and converted for use. Failures are thrown as IoError, except in
 * removal, which returns its error code.
 */
#include "folder.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "copy_tree.hpp"
#include "io_error.hpp"
#include "output_file.hpp"
#include "path_text.hpp"
#include "plain_directory.hpp"
#include "remove_tree.hpp"

namespace fs = std::filesystem;

// By path: each name is checked as itself (no reparse point) before use. A
// handle kept open with FILE_FLAG_OPEN_REPARSE_POINT, and names opened
// relative to it (NtCreateFile with a root directory), would close the moment
// between the check and the use.

namespace platform {

namespace {

void check(const std::error_code& error) {
    if (error) {
        throw IoError::from(error);
    }
}

fs::path joined(const std::string& folder, std::string_view relative) {
    // Converted explicitly, since a path built from a plain narrow string would be read in the
    // system's code page on Windows, not as UTF-8.
    return path_from_utf8(folder) / path_from_utf8(std::string(relative));
}

}  // namespace

Folder Folder::open(const std::string& path) {
    if (!is_plain_directory(path)) {
        throw IoError::with_message(ErrorKind::NotADirectory, "not a folder of its own: " + path);
    }
    return {-1, path};
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    return *this;
}

Folder::~Folder() = default;

bool Folder::is_open() const noexcept { return !path_.empty(); }

std::string Folder::path_of(std::string_view relative) const { return utf8_from_path(joined(path_, relative)); }

Folder Folder::make(const std::string& name) const {
    const fs::path path = joined(path_, name);
    std::error_code error;
    // For a directory that exists already, create_directory gives false without setting an error;
    // file_exists is put in its place, so that make never adopts a folder it did not create.
    if (!fs::create_directory(path, error)) {
        check(error ? error : std::make_error_code(std::errc::file_exists));
    }
    // Goes through open, so the new folder has to pass the plain directory check as well.
    return open(utf8_from_path(path));
}

Folder Folder::open_below(std::string_view relative) const {
    fs::path path = path_from_utf8(path_);
    for (const auto& name : path_from_utf8(std::string(relative))) {
        // Each level is checked before the next is added: "a/b" tests the folder's "a", then
        // "a/b". The name is appended before the test so that the message shows the one refused.
        path /= name;
        if (name == "." || name == ".." || !is_plain_directory(utf8_from_path(path))) {
            throw IoError::with_message(ErrorKind::NotADirectory, "not a folder of its own: " + utf8_from_path(path));
        }
    }
    return {-1, utf8_from_path(path)};
}

void Folder::write_file(const std::string& name, std::string_view bytes, Writing writing) const {
    OutputFile file(path_of(name), writing == Writing::New ? OutputFile::Creation::New
                                                            : OutputFile::Creation::ReplaceNotThroughLink);
    file.write(bytes);
}

std::uint64_t Folder::read_file(const std::string& name, const std::function<bool(std::string_view)>& piece) const {
    const fs::path path = joined(path_, name);
    std::error_code error;
    // Describes the entry itself, so a link counts as a link here even when it points to a regular
    // file.
    const auto status = fs::symlink_status(path, error);
    check(error);
    if (!fs::is_regular_file(status)) {
        throw IoError::with_message(ErrorKind::InvalidInput, "not a regular file: " + path_of(name));
    }
    // Text mode on Windows would turn CR LF into LF and change the bytes handed on.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw IoError::with_message(ErrorKind::NotFound, "cannot open " + path_of(name));
    }
    constexpr std::size_t piece_size = 64 * 1024;
    const auto buffer = std::make_unique<char[]>(piece_size);
    std::uint64_t total = 0;
    while (file) {
        file.read(buffer.get(), static_cast<std::streamsize>(piece_size));
        // The last read usually falls short and sets the stream's fail state, yet its bytes count:
        // 150000 bytes arrive as 65536, 65536 and 18928. After an exact multiple of the piece size
        // the last round gets 0, and `piece` is not called.
        const auto got = static_cast<std::size_t>(file.gcount());
        total += got;
        if (got > 0 && !piece(std::string_view(buffer.get(), got))) {
            return total;
        }
    }
    // Reaching the end sets only the eof and fail bits; the bad bit means that reading itself
    // failed.
    if (file.bad()) {
        throw IoError::with_message(ErrorKind::Other, "cannot read " + path_of(name));
    }
    return total;
}

bool Folder::holds(const std::string& name) const {
    std::error_code error;
    const bool there = fs::exists(fs::symlink_status(joined(path_, name), error));
    // A missing name is an answer, false, and not a failure; any other error leaves the question
    // open and is thrown.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw IoError::from(error);
    }
    return there;
}

void Folder::move(const std::string& from, const Folder& target, const std::string& to) const {
    std::error_code error;
    fs::rename(joined(path_, from), joined(target.path_, to), error);
    check(error);
}

std::vector<LeftOut> copy_tree(const std::string& from, const Folder& into, const std::string& name) {
    return copy_tree(from, into.path_of(name));
}

std::error_code Folder::remove(const std::string& name) const noexcept {
    // Joining the path allocates and converts text, which may throw, and an exception leaving a
    // noexcept function would end the program. Whatever is thrown is reported as
    // not_enough_memory.
    try {
        return remove_tree(joined(path_, name));
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace platform
