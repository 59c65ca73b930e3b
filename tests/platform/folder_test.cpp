// A folder of the program's own, held open: what another program of the user
// puts in the way (a link at any name of a path, a named pipe in the place of
// a file) is neither followed nor waited for, and a folder renamed away and
// replaced by a link is still the one written into. POSIX only.
#include "platform/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/io_error.hpp"
#include "platform/spilled_output.hpp"
#include "platform/system.hpp"
#include "tests/file_contents.hpp"

namespace fs = std::filesystem;
using platform::ErrorKind;
using platform::Folder;
using platform::IoError;

namespace {

// A folder `own` for the program, and a victim folder beside it that holds
// `file`; removed with everything in it.
class Scratch {
public:
    Scratch() : root_(fs::path(platform::temporary_directory()) / ("folder_test." + std::to_string(std::random_device{}()))) {
        fs::create_directories(root_ / "own");
        fs::create_directories(root_ / "victim");
        std::ofstream(root_ / "victim" / "file") << "the victim's";
    }
    ~Scratch() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }
    fs::path own() const { return root_ / "own"; }
    fs::path victim() const { return root_ / "victim"; }

private:
    fs::path root_;
};

// The kind of the error `attempt` fails with; none when it succeeds.
std::optional<ErrorKind> kind_of_failure(const std::function<void()>& attempt) {
    try {
        attempt();
    } catch (const IoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A link where a folder is opened without following: ELOOP, or ENOTDIR where
// the system checks the kind first.
bool refused_as_link(std::optional<ErrorKind> kind) {
    return kind == ErrorKind::FilesystemLoop || kind == ErrorKind::NotADirectory;
}

TEST(Folder, NoLinkIsFollowedAtAnyNameOfAPathBelowIt) {
    const Scratch scratch;
    const Folder own = Folder::open(scratch.own().string());
    fs::create_directories(scratch.own() / "a" / "b");
    fs::create_directory_symlink(scratch.victim(), scratch.own() / "a" / "link");
    fs::create_directory_symlink(scratch.own() / "a", scratch.own() / "top");
    EXPECT_EQ(own.open_below("a/b").path(), scratch.own().string() + "/a/b");
    for (const char* link : {"a/link", "top/b"}) {  // the last name, a name on the way
        SCOPED_TRACE(link);
        EXPECT_TRUE(refused_as_link(kind_of_failure([&] { (void)own.open_below(link); })));
    }
    EXPECT_TRUE(kind_of_failure([&] { (void)own.open_below("a/../../victim"); })) << "left the folder";
    EXPECT_EQ(kind_of_failure([&] { (void)own.open_below("a/missing"); }), ErrorKind::NotFound);
    EXPECT_TRUE(refused_as_link(kind_of_failure([&] { (void)Folder::open((scratch.own() / "top").string()); })));
}

TEST(Folder, NothingIsMadeOrWrittenWhereSomethingStands) {
    const Scratch scratch;
    const Folder own = Folder::open(scratch.own().string());
    fs::create_directory_symlink(scratch.victim(), scratch.own() / "dir-link");
    fs::create_symlink(scratch.victim() / "file", scratch.own() / "file-link");
    ASSERT_EQ(mkfifo((scratch.own() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(kind_of_failure([&] { (void)own.make("dir-link"); }), ErrorKind::AlreadyExists);
    EXPECT_EQ(kind_of_failure([&] { own.write_file("file-link", "x", Folder::Writing::New); }),
              ErrorKind::AlreadyExists);
    EXPECT_EQ(kind_of_failure([&] { own.write_file("file-link", "x", Folder::Writing::Replace); }),
              ErrorKind::FilesystemLoop);
    // Neither waits for a reader or a writer of the pipe.
    EXPECT_TRUE(kind_of_failure([&] { own.write_file("pipe", "x", Folder::Writing::Replace); }));
    EXPECT_EQ(kind_of_failure([&] { own.read_file("pipe", [](std::string_view) { return true; }); }),
              ErrorKind::InvalidInput);
    EXPECT_EQ(kind_of_failure([&] { own.read_file("file-link", [](std::string_view) { return true; }); }),
              ErrorKind::FilesystemLoop);
    EXPECT_EQ(test_files::read_file(scratch.victim() / "file"), "the victim's");
}

TEST(Folder, AFolderMovedAwayAndReplacedByALinkIsStillTheOneWrittenInto) {
    const Scratch scratch;
    const Folder own = Folder::open(scratch.own().string());
    const Folder made = own.make("made");
    fs::rename(scratch.own() / "made", scratch.own() / "moved");
    fs::create_directory_symlink(scratch.victim(), scratch.own() / "made");
    made.write_file("file", "ours", Folder::Writing::New);
    made.write_file("file", "ours again", Folder::Writing::Replace);
    EXPECT_EQ(test_files::read_file(scratch.own() / "moved" / "file"), "ours again");
    EXPECT_EQ(test_files::read_file(scratch.victim() / "file"), "the victim's");
    // A move within the folders held goes where they are now.
    made.move("file", own, "back");
    EXPECT_EQ(test_files::read_file(scratch.own() / "back"), "ours again");
    EXPECT_FALSE(own.remove("made"));
    EXPECT_TRUE(fs::exists(scratch.victim() / "file")) << "the link went, not what it named";
}

// A spilled stream is read back and linked or copied through its own
// descriptor, whatever stands at its name by then.
TEST(SpilledOutput, IsReadAndKeptThroughItsDescriptorNeverItsName) {
    const Scratch scratch;
    const auto own = std::make_shared<const Folder>(Folder::open(scratch.own().string()));
    platform::SpilledOutput file = platform::SpilledOutput::create(own, "stream");
    const std::string bytes(300 * 1024, 'b');
    file.append(bytes);
    EXPECT_EQ(kind_of_failure([&] { (void)platform::SpilledOutput::create(own, "stream"); }),
              ErrorKind::AlreadyExists);
    fs::remove(scratch.own() / "stream");
    ASSERT_EQ(mkfifo((scratch.own() / "stream").c_str(), 0600), 0);
    std::string read;
    file.read([&](std::string_view piece) { return read.append(piece), true; });
    EXPECT_TRUE(read == bytes);
    file.keep_as(*own, "kept");
    EXPECT_TRUE(test_files::read_file(scratch.own() / "kept") == bytes);
    fs::create_symlink(scratch.victim() / "file", scratch.own() / "planted");
    EXPECT_EQ(kind_of_failure([&] { file.keep_as(*own, "planted"); }), ErrorKind::AlreadyExists);
    EXPECT_EQ(test_files::read_file(scratch.victim() / "file"), "the victim's");
}

}  // namespace
