#pragma once
/// A folder of the program's own, held open: every file and folder below it is
/// reached from it, with no symbolic link followed on the way, so that another
/// program of the same user renaming a part of the folder's path, or putting a
/// link or a pipe where the program expects its own file, changes nothing the
/// program writes or reads outside the folder, and never makes it wait.
///
/// POSIX systems hold a directory descriptor. On Windows the folder is held by
/// its path for now, and each name below it is opened as itself, a reparse
/// point included.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class Folder {
public:
    /// Opens the folder at the UTF-8 `path`. The folders above it are the
    /// caller's and may be links; the last name may not be one. Throws IoError.
    static Folder open(const std::string& path);

    Folder() noexcept = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    /// False for a default-made one, which holds nothing.
    bool is_open() const noexcept;
    /// Where it was opened, as UTF-8 text; for messages, never reopened.
    const std::string& path() const noexcept { return path_; }
    /// path() joined with `relative`, for messages.
    std::string path_of(std::string_view relative) const;
    /// The directory descriptor on POSIX systems; -1 on Windows.
    int native() const noexcept { return fd_; }

    /// Creates the folder `name` here, owner-only, and opens it. Throws
    /// IoError, AlreadyExists when anything has that name, a link included.
    Folder make(const std::string& name) const;
    /// Opens `relative` ('/' between names) below this folder, no name of it a
    /// link (FilesystemLoop or NotADirectory). Throws IoError.
    Folder open_below(std::string_view relative) const;

    enum class Writing {
        New,      ///< AlreadyExists when the name exists, a link included
        Replace,  ///< an existing regular file is truncated; a link or anything else there fails
    };
    /// Writes the file `name` whole with `bytes`, mode 0666 less the umask.
    /// Throws IoError.
    void write_file(const std::string& name, std::string_view bytes, Writing writing) const;

    /// Hands the bytes of the regular file `name` to `piece` in order, at most
    /// 64 KiB at a time; stops early when `piece` returns false. A link, a
    /// pipe or a device there is not opened for long and never waited for:
    /// InvalidInput. Gives the size read. Throws IoError.
    std::uint64_t read_file(const std::string& name, const std::function<bool(std::string_view)>& piece) const;

    /// Whether anything has the name here, a link included. Throws IoError
    /// when that cannot be told.
    bool holds(const std::string& name) const;

    /// Moves the entry `from` of this folder to the name `to` in `target`,
    /// replacing a file, a link or an empty folder there. Throws IoError.
    void move(const std::string& from, const Folder& target, const std::string& to) const;

    /// Removes the entry `name` with everything below it, following no link.
    /// A name that does not exist is no error.
    std::error_code remove(const std::string& name) const noexcept;

private:
    Folder(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace platform
