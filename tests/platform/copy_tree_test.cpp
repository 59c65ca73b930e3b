// Copying a tree that another program made: links stay links (or, on Windows,
// are left out), nothing but directories and regular files is opened, and no
// depth or loop stops the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/copy_tree.hpp"
#include "platform/io_error.hpp"
#include "platform/remove_tree.hpp"
#include "tests/file_contents.hpp"
#include "tests/system_expectations.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using system_expectations::windows;
using test_files::read_file;

namespace {

// A directory of the test's own, with a random number in its name so that runs side by side are
// unlikely to share one.
class Scratch {
public:
    Scratch() : path_(fs::temp_directory_path() / ("copy-tree-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path_);
    }
    // A destructor has no way to report a failure, so the error is dropped and what could not be
    // removed stays behind.
    ~Scratch() { static_cast<void>(platform::remove_tree(path_)); }
    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// The stream is a temporary, closed at the end of the statement, so the bytes can be read back at
// once. The parent directory must exist: a failed open goes unreported.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every entry below `root`, not following links: "dir/", "file = bytes" or "link -> target".
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // By default the iterator does not enter linked directories, so a link gives one entry and a
    // loop cannot trap the walk.
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string relative = entry->path().lexically_relative(root).generic_string();
        // Links are tested first because the two checks after this one follow them: a link to a
        // directory would otherwise be recorded as "dir".
        if (entry->is_symlink()) {
            entries[relative] = "-> " + fs::read_symlink(entry->path()).generic_string();
        } else if (entry->is_directory()) {
            entries[relative] = "dir";
        } else if (entry->is_regular_file()) {
            entries[relative] = "= " + read_file(entry->path());
        } else {
            // Recorded without opening it, since opening a named pipe to read would wait for a
            // writer.
            entries[relative] = "special";
        }
    }
    return entries;
}

// Windows has separate kinds of link for directories and files, so the caller says which one the
// target is; on POSIX both calls make the same link.
bool make_link(const fs::path& target, const fs::path& link, bool directory) {
    std::error_code error;  // Windows may refuse without a privilege
    if (directory) {
        fs::create_directory_symlink(target, link, error);
    } else {
        fs::create_symlink(target, link, error);
    }
    return !error;
}

TEST(CopyTree, CopiesFilesAndDirectoriesKeepsLinksAsLinksAndListsWhatItLeavesOut) {
    const Scratch scratch;
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside / "inner");
    write(outside / "token", "secret");
    write(outside / "inner" / "more", "more");
    // Taken before the copy and compared after it, to show that nothing was written or removed
    // through the links that point here.
    const auto outside_before = tree(outside);

    const fs::path from = scratch.path() / "from";
    fs::create_directories(from / "d" / "e");
    fs::create_directories(from / "empty");
    write(from / "a", "alpha");
    write(from / "d" / "e" / "f", "deep");
    std::map<std::string, std::string> expected = {
        {"a", "= alpha"}, {"d", "dir"}, {"d/e", "dir"}, {"d/e/f", "= deep"}, {"empty", "dir"}};
    std::vector<platform::LeftOut> left_out;
    // The link "loop" names itself and so never resolves: it can only be copied or listed as a
    // link.
    const bool links = make_link(outside, from / "to-dir", true) && make_link(outside / "token", from / "to-file", false) &&
                       make_link("loop", from / "loop", false);
    if (links && windows) {
        // In alphabetical order, because the two lists are compared index by index once the result
        // is sorted by path.
        for (const char* name : {"loop", "to-dir", "to-file"}) {
            left_out.push_back({name, "a link (a reparse point), not followed"});
        }
    } else if (links) {
        expected["to-dir"] = "-> " + outside.generic_string();
        expected["to-file"] = "-> " + (outside / "token").generic_string();
        expected["loop"] = "-> loop";
    }
#ifndef _WIN32
    ASSERT_EQ(mkfifo((from / "pipe").c_str(), 0600), 0);
    left_out.push_back({"pipe", "a named pipe"});
    // Comes after the write, which needs the file writable. The copy must end up with the same
    // read-only mode, checked at the end.
    fs::permissions(from / "a", fs::perms::owner_read);
#endif

    const fs::path to = scratch.path() / "to";
    auto listed = platform::copy_tree(from.string(), to.string());
    std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
    // Stops the test on a mismatch, as the loop below uses the same index for both lists.
    ASSERT_EQ(listed.size(), left_out.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].path, left_out[i].path);
        EXPECT_EQ(listed[i].reason, left_out[i].reason);
    }
    EXPECT_EQ(tree(to), expected);
    EXPECT_EQ(tree(outside), outside_before);
    if constexpr (!windows) {
        EXPECT_EQ(fs::status(to / "a").permissions(), fs::perms::owner_read);
    }
}

TEST(CopyTree, ARootThatIsALinkIsNotCopied) {
    const Scratch scratch;
    fs::create_directories(scratch.path() / "real");
    write(scratch.path() / "real" / "token", "secret");
    if (!make_link(scratch.path() / "real", scratch.path() / "link", true)) {
        GTEST_SKIP() << "this system makes no links here";
    }
    EXPECT_THROW(platform::copy_tree((scratch.path() / "link").string(), (scratch.path() / "to").string()),
                 platform::IoError);
    // The refusal must come before anything is made at the destination.
    EXPECT_FALSE(fs::exists(scratch.path() / "to"));
}

// Deeper than a walk goes: copied down to that depth, the rest listed; removed whole.
TEST(CopyTree, ATreeTooDeepToWalkIsCopiedInPartAndRemovedWhole) {
    const Scratch scratch;
    const fs::path from = scratch.path() / "from";
    fs::path deepest = from;
    // Makes 270 nested directories, enough to pass the depth at which the copy stops.
    for (int level = 0; level < 270; ++level) {
        deepest /= "n";
    }
    fs::create_directories(deepest);
    write(deepest / "bottom", "x");
    const auto listed = platform::copy_tree(from.string(), (scratch.path() / "to").string());
    // One entry stands for the whole part left out: the directories beneath it and the file
    // "bottom" are not listed separately.
    ASSERT_EQ(listed.size(), 1u);
    std::string too_deep;
    // Levels 0 to 256 give 257 names joined by slashes, so the path listed is the 257th directory
    // below the root. The 13 directories beneath it, up to the 270th, go unmentioned.
    for (int level = 0; level <= 256; ++level) {
        too_deep += level == 0 ? "n" : "/n";
    }
    EXPECT_EQ(listed.front().path, too_deep);
    EXPECT_EQ(listed.front().reason, "lies too deep");
    // Removal has to reach the levels the copy left out; a default error code means success.
    EXPECT_EQ(platform::remove_tree(from), std::error_code{});
    EXPECT_FALSE(fs::exists(from));
}

}  // namespace
