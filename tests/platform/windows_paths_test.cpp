// Names that Win32 paths rewrite or refuse, and paths longer than MAX_PATH:
// the tree walks take each as a plain name. Every entry here is made and read
// through the \\?\ form, in which the system takes a name as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/copy_tree.hpp"
#include "platform/remove_tree.hpp"
#include "platform/windows.hpp"

namespace {

std::wstring extended(const std::filesystem::path& path) { return L"\\\\?\\" + path.native(); }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void make_directory(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError(); }

void make_file(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const platform::Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    ASSERT_TRUE(file.is_open()) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::string contents(const std::wstring& path) {
    const platform::Handle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.is_open()) {
        return "<" + std::to_string(GetLastError()) + ">";
    }
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
        bytes.append(buffer, count);
    }
    return bytes;
}

// A scratch folder of its own, removed through the \\?\ form by the system's
// own calls, whatever the code under test leaves.
class Scratch {
public:
    Scratch()
        : path_(std::filesystem::temp_directory_path() /
                ("windows-paths-" + std::to_string(std::random_device{}()))) {
        make_directory(extended(path_));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { static_cast<void>(platform::remove_tree(path_)); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The entries a tool may leave that Win32 paths rewrite: a device's name, names
// ending in a dot or a blank (a read-only one too), a folder of a device's
// name, and a file at the bottom of a chain of folders longer than MAX_PATH.
struct UnusualTree {
    std::vector<std::wstring> files;  // relative, '\\' between names; each holds its own name
    std::wstring deepest;
};

UnusualTree make_unusual_tree(const std::wstring& root) {
    UnusualTree tree;
    make_directory(root);
    make_directory(root + L"\\aux");
    make_directory(root + L"\\folder.");
    std::wstring deep;
    for (int level = 0; level < 12; ++level) {
        deep += (level == 0 ? L"" : L"\\") + std::wstring(30, static_cast<wchar_t>(L'a' + level));
        make_directory(root + L"\\" + deep);
    }
    tree.deepest = deep + L"\\bottom ";
    tree.files = {L"nul", L"trail.", L"trail ", L"con.txt", L"aux\\com1", L"folder.\\lpt1.log", tree.deepest};
    for (const std::wstring& file : tree.files) {
        make_file(root + L"\\" + file, platform::from_wide(file).value());
    }
    make_file(root + L"\\read-only.", "read-only", FILE_ATTRIBUTE_READONLY);
    return tree;
}

TEST(WindowsPaths, RemoveTreeRemovesDeviceNamesTrailingDotsAndBlanksAndPathsOverMaxPath) {
    const Scratch scratch;
    const std::wstring root = extended(scratch.path() / "home");
    const UnusualTree tree = make_unusual_tree(root);
    ASSERT_GT(root.size() + 1 + tree.deepest.size(), 300u);
    ASSERT_TRUE(exists(root + L"\\" + tree.deepest));

    EXPECT_EQ(platform::remove_tree(scratch.path() / "home"), std::error_code{});
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// "Not found" below a path too long for Win32 is no "removed": the root is
// reached through the \\?\ form, so a root deeper than MAX_PATH goes too.
TEST(WindowsPaths, RemoveTreeRemovesARootDeeperThanMaxPath) {
    const Scratch scratch;
    std::wstring root = extended(scratch.path());
    for (int level = 0; level < 10; ++level) {
        root += L"\\" + std::wstring(40, L'd');
        make_directory(root);
    }
    make_file(root + L"\\file", "x");
    const std::filesystem::path path(root.substr(4));
    ASSERT_GT(path.native().size(), 400u);

    EXPECT_EQ(platform::remove_tree(path), std::error_code{});
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsPaths, CopyTreeKeepsDeviceNamesTrailingDotsAndBlanksAndPathsOverMaxPath) {
    const Scratch scratch;
    const std::wstring from = extended(scratch.path() / "from");
    const UnusualTree tree = make_unusual_tree(from);
    const std::wstring to = extended(scratch.path() / "to");

    const auto left_out = platform::copy_tree(platform::from_wide(from.substr(4)).value(),
                                              platform::from_wide(to.substr(4)).value());
    for (const platform::LeftOut& entry : left_out) {
        ADD_FAILURE() << "left out: " << entry.path << ": " << entry.reason;
    }
    for (const std::wstring& file : tree.files) {
        EXPECT_EQ(contents(to + L"\\" + file), platform::from_wide(file).value());
    }
    EXPECT_EQ(contents(to + L"\\read-only."), "read-only");
    EXPECT_EQ(platform::remove_tree(scratch.path() / "to"), std::error_code{});
    EXPECT_FALSE(exists(to));
}

}  // namespace
