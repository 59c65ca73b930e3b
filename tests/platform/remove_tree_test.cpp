#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/remove_tree.hpp"
#include "tests/file_contents.hpp"
#include "tests/system_expectations.hpp"

#ifdef _WIN32
#include "platform/windows.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path fresh_directory(const std::string& name) {
    const fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
    return path;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file held open as another process holds it: on Windows sharing deletion
// (as the suite's own output files do) or not (as most programs do, a killed
// tool's until its handles close, an antivirus's).
class HeldFile {
public:
    HeldFile(const fs::path& path, bool share_delete) {
#ifdef _WIN32
        const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        (void)share_delete;
        descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(descriptor_, 0);
#endif
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() {
#ifdef _WIN32
        CloseHandle(handle_);
#else
        close(descriptor_);
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_;
#else
    int descriptor_;
#endif
};

void make_read_only(const fs::path& path) {
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY));
#else
    (void)path;
#endif
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
    const fs::path root = fresh_directory("remove-tree");
    const fs::path outside = fresh_directory("remove-tree-outside");
    write(outside / "kept", "kept");
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "empty");
    write(root / "file", "x");
    write(root / "a" / "b" / "c" / "deep", "y");
    std::error_code link_error;
    fs::create_directory_symlink(outside, root / "a" / "link", link_error);  // Windows may refuse: then no link

    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    fs::remove_all(outside);
}

TEST(RemoveTree, ARootThatIsALinkGoesAsTheLinkAndWhatItPointsToStays) {
    const fs::path root = fresh_directory("remove-tree");
    fs::create_directories(root / "real");
    write(root / "real" / "kept", "kept");
    std::error_code link_error;
    fs::create_directory_symlink(root / "real", root / "link", link_error);
    if (link_error) {
        GTEST_SKIP() << "this system makes no links here";
    }
    EXPECT_EQ(platform::remove_tree(root / "link"), std::error_code{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_EQ(test_files::read_file(root / "real" / "kept"), "kept");
    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
}

TEST(RemoveTree, ARootThatIsGoneOrAFileIsRemovedWithoutError) {
    const fs::path root = fresh_directory("remove-tree");
    EXPECT_EQ(platform::remove_tree(root / "missing"), std::error_code{});
    write(root / "file", "x");
    EXPECT_EQ(platform::remove_tree(root / "file"), std::error_code{});
    EXPECT_FALSE(fs::exists(root / "file"));
    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
}

// As the replay of a test being abandoned does: another thread writes
// `name.part` and renames it to `name`, again and again, in a directory of
// the tree, making each level itself (never the root). Every removal must
// return, and the tree ends up gone once the writer stops.
TEST(RemoveTree, EndsWhileAnotherThreadRenamesEntriesUnderIt) {
    const fs::path root = fresh_directory("remove-tree-race");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; !stop; ++round) {
            std::error_code ignored;
            const fs::path directory = root / "replay" / std::to_string(round % 4);
            fs::create_directory(root / "replay", ignored);
            fs::create_directory(directory, ignored);
            const fs::path part = directory / "exit-code.part";
            write(part, "1\n");
            fs::rename(part, directory / "exit-code", ignored);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 200; ++attempt) {
        static_cast<void>(platform::remove_tree(root / "replay"));
    }
    stop = true;
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
    EXPECT_FALSE(fs::exists(root));
}

// Windows' DeleteFile and RemoveDirectory refuse a read-only entry (wine too).
TEST(RemoveTree, ReadOnlyFilesAndDirectoriesGo) {
    if (!system_expectations::windows) {
        GTEST_SKIP() << "read-only is an attribute of Windows; on POSIX systems a directory's permissions are its owner's";
    }
    const fs::path root = fresh_directory("remove-tree-read-only");
    fs::create_directories(root / "locked" / "inner");
    write(root / "locked" / "file", "x");
    write(root / "top", "y");
    for (const fs::path& path : {root / "locked" / "file", root / "locked" / "inner", root / "locked", root / "top"}) {
        make_read_only(path);
    }
    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
    EXPECT_FALSE(fs::exists(root));
}

// A file another process holds open for a moment after a kill: the removal
// waits it out, within its patience, whether the holder shares deletion (with
// POSIX semantics the name goes at once; without them the file is "delete
// pending" and its folder "not empty" until it is closed) or not (the file
// cannot be opened for deletion until it is closed).
TEST(RemoveTree, AFileHeldOpenForAMomentGoesWithinThePatience) {
    for (const bool share_delete : {false, true}) {
        SCOPED_TRACE(share_delete ? "sharing deletion" : "not sharing deletion");
        const fs::path root = fresh_directory("remove-tree-held");
        fs::create_directories(root / "folder");
        write(root / "folder" / "held", "held");
        auto holder = std::make_unique<HeldFile>(root / "folder" / "held", share_delete);
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.reset();
        });
        const auto started = std::chrono::steady_clock::now();
        const std::error_code error = platform::remove_tree_patiently(root, started + platform::removal_patience);
        release.join();
        EXPECT_EQ(error, std::error_code{});
        EXPECT_FALSE(fs::exists(root));
        EXPECT_LT(std::chrono::steady_clock::now() - started, platform::removal_patience + std::chrono::seconds(1));
    }
}

// What will not pass is not waited for: a removal refused for good (here a
// name Windows does not allow) gives its error after one try.
TEST(RemoveTree, AnErrorThatCannotPassIsNotTriedAgain) {
    if (!system_expectations::windows) {
        GTEST_SKIP() << "POSIX systems try any error again, for a moment only";
    }
    const fs::path root = fresh_directory("remove-tree-refused");
    const auto started = std::chrono::steady_clock::now();
    const std::error_code error = platform::remove_tree_patiently(root / "a<b", started + std::chrono::seconds(10));
    EXPECT_EQ(error, std::error_code(123, std::system_category()));  // ERROR_INVALID_NAME
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(platform::remove_tree(root), std::error_code{});
}

}  // namespace
