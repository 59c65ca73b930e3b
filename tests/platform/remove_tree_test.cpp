#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/remove_tree.hpp"
#include "tests/file_contents.hpp"

namespace fs = std::filesystem;

namespace {

fs::path fresh_directory(const std::string& name) {
    const fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
    return path;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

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

}  // namespace
