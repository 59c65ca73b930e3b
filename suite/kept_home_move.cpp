#include "suite/kept_home_move.hpp"

#include <filesystem>
#include <system_error>

#include "platform/copy_tree.hpp"
#include "platform/folder.hpp"
#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "platform/plain_directory.hpp"
#include "platform/remove_tree.hpp"

namespace fs = std::filesystem;

namespace suite {

namespace {

std::string folder_name(std::string_view test) {
    std::string name(test);
    for (char& c : name) {
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return name;
}

void check(const std::error_code& error) {
    if (error) {
        throw platform::IoError::from(error);
    }
}

// Lists in the copy's replay folder what the copy left out. The copy is
// reached from the folder it was made in, with no link followed: a link the
// tool left at `replay` in its home is copied as a link, and not written through.
void note_left_out(const platform::Folder& copy, const std::vector<platform::LeftOut>& left_out) {
    std::string lines;
    for (const auto& entry : left_out) {
        lines += entry.path + ": " + entry.reason + "\n";
    }
    const platform::Folder replay = copy.holds("replay") ? copy.open_below("replay") : copy.make("replay");
    replay.write_file("left-out", lines, platform::Folder::Writing::New);
}

}  // namespace

std::string outputs_destination(const std::string& home, std::string_view test, const std::string& outputs) {
    return platform::utf8_from_path(platform::path_from_utf8(outputs) / platform::path_from_utf8(folder_name(test)) /
                                    platform::path_from_utf8(home).filename());
}

MovedHome move_to_outputs(const std::string& home, std::string_view test, const std::string& outputs) {
    if (!platform::is_plain_directory(home)) {
        // The tool put something else in its place: that is not ours to move.
        throw platform::IoError::with_message(platform::ErrorKind::NotADirectory,
                                              "the home is no longer a directory: " + home);
    }
    const fs::path folder = platform::path_from_utf8(outputs) / platform::path_from_utf8(folder_name(test));
    std::error_code error;
    fs::create_directories(folder, error);
    check(error);
    const fs::path home_path = platform::path_from_utf8(home);
    const fs::path target = folder / home_path.filename();
    fs::rename(home_path, target, error);
    if (!error) {
        return {platform::utf8_from_path(target), {}};
    }
    // Another file system: copied whole first, so that the home is never half
    // in one place and half in the other.
    if (fs::exists(fs::symlink_status(target, error))) {
        throw platform::IoError::with_message(platform::ErrorKind::AlreadyExists,
                                              "something is in the way: " + platform::utf8_from_path(target));
    }
    try {
        const platform::Folder outputs_folder = platform::Folder::open(platform::utf8_from_path(folder));
        const std::string name = platform::utf8_from_path(home_path.filename());
        const auto left_out = platform::copy_tree(home, outputs_folder, name);
        if (!left_out.empty()) {
            note_left_out(outputs_folder.open_below(name), left_out);
        }
    } catch (const platform::IoError&) {
        static_cast<void>(platform::remove_tree(target));
        throw;
    }
    // The copy is whole: the home is in the outputs now, whatever of the
    // original stays.
    return {platform::utf8_from_path(target), platform::remove_tree(home)};
}

}  // namespace suite
