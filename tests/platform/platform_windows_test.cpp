// The platform layer on Windows: what has no counterpart on other systems
// (environment names without case, program paths on a command line, terminals
// behind pipes, folders only their owner may enter).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_child.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"
#include "platform/windows.hpp"
#include "scoped_variable.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace {

using platform::run_process;

TEST(RunProcessWindows, EnvironmentChangesIgnoreTheCaseOfNames) {
    const ScopedVariable kept("NZ_Kept", "kept");
    const ScopedVariable gone("NZ_Gone", "gone");
    const ScopedVariable replaced("NZ_Replaced", "old");
    auto spec = fake_child({"env", "NZ_KEPT", "NZ_GONE", "NZ_REPLACED", "NZ_ADDED", "NZ_REMOVED_THEN_SET", "HOME"});
    spec.environment = {
        {"nz_replaced", "new=value"},
        {"NZ_GONE", std::nullopt},
        {"NZ_ADDED", "added"},
        {"NZ_REMOVED_THEN_SET", std::nullopt},
        {"nz_removed_then_set", "back"},
        {"HOME", "C:\\Users\\x\\.tmpAbC123"},
    };
    EXPECT_EQ(run_process(spec).out,
              "NZ_KEPT=kept\n"
              "NZ_GONE=<unset>\n"
              "NZ_REPLACED=new=value\n"
              "NZ_ADDED=added\n"
              "NZ_REMOVED_THEN_SET=back\n"
              "HOME=C:\\Users\\x\\.tmpAbC123\n");
    // Our own environment is left alone.
    EXPECT_EQ(platform::environment_variable("NZ_GONE"), "gone");
    EXPECT_EQ(platform::environment_variable("NZ_ADDED"), std::nullopt);
}

TEST(RunProcessWindows, ProgramPathWithAQuoteIsRefused) {
    // The command line names the program in quotes, which cannot hold one.
    platform::ProcessSpec spec;
    spec.program = "C:\\a\"b.exe";
    try {
        run_process(spec);
        FAIL() << "started";
    } catch (const platform::IoError& error) {
        EXPECT_EQ(error.diagnostic(), R"(Error { kind: InvalidInput, message: "program path contains a double quote" })");
    }
}

// cmd.exe would parse a batch file's arguments by its own rules: never started,
// whatever the case of its extension and however the system would trim it.
TEST(RunProcessWindows, ABatchFileIsRefusedBeforeItStarts) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("batch-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path marker = folder / "ran";
    for (const char* name : {"tool.cmd", "TOOL.BAT", "tool.Cmd", "tool.bat.", "tool.cmd ", "tool.cmd. ."}) {
        SCOPED_TRACE(name);
        std::ofstream(folder / "tool.cmd", std::ios::binary) << "@echo ran> \"" << marker.string() << "\"\r\n";
        std::ofstream(folder / "tool.bat", std::ios::binary) << "@echo ran> \"" << marker.string() << "\"\r\n";
        platform::ProcessSpec spec;
        spec.program = (folder / name).string();
        spec.arguments = {"a&b"};
        try {
            run_process(spec);
            ADD_FAILURE() << "started";
        } catch (const platform::IoError& error) {
            EXPECT_EQ(error.diagnostic(),
                      "Error { kind: InvalidInput, message: \"a batch file runs through cmd.exe, which would read "
                      "`&`, `%`, `^`, `!` and quotes in its arguments as commands\" }");
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // Nor is a name that only looks like one.
    EXPECT_FALSE(platform::is_batch_file("C:\\tools\\zorl.cmd.exe"));
    EXPECT_FALSE(platform::is_batch_file("C:\\tools\\cmd"));
    std::filesystem::remove_all(folder);
}

TEST(StdoutIsTerminalWindows, RecognisesTheEmulatorsPseudoTerminalPipes) {
    const struct {
        const wchar_t* name;
        bool terminal;
    } cases[] = {
        {L"msys-1888ae32e00d56aa-pty0-to-master", true},
        {L"cygwin-e022582115c10879-pty12-from-master", true},
        {L"msys-1888ae32e00d56aa-ptyx-to-master", false},
        {L"msys-1888ae32e00d56aa-pty0", false},
        {L"other-1888ae32e00d56aa-pty0-to-master", false},
    };
    const HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE);
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::from_wide(c.name).value_or("?"));
        const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + c.name;
        const platform::Handle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                                       4096, 0, nullptr));
        ASSERT_TRUE(server.is_open());
        const platform::Handle client(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(client.is_open());
        SetStdHandle(STD_OUTPUT_HANDLE, client.get());
        const bool terminal = platform::stdout_is_terminal();
        SetStdHandle(STD_OUTPUT_HANDLE, own);
        EXPECT_EQ(terminal, c.terminal);
    }
}

// The user the process runs as.
std::vector<unsigned char> token_user() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const platform::Handle held(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    return user;
}

// What one folder's security descriptor says, read back from the system.
struct Access {
    bool owned_by_user = false;
    bool protected_from_inheritance = false;
    std::vector<std::string> entries;  // "allowed <mask> user|<SID> <inherit flags>"
};

Access access_of(const std::string& path) {
    const std::vector<unsigned char> user = token_user();
    const PSID me = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Access access;
    const DWORD error = GetNamedSecurityInfoW(platform::to_wide(path).c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, &dacl, nullptr, &descriptor);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    if (error != ERROR_SUCCESS) {
        return access;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.owned_by_user = owner != nullptr && EqualSid(owner, me);
    access.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            access.entries.push_back("type " + std::to_string(header->AceType));
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        char mask[16];
        std::snprintf(mask, sizeof mask, "%#lx", static_cast<unsigned long>(allowed->Mask));
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        std::string who = "user";
        if (!EqualSid(sid, me)) {
            wchar_t* text = nullptr;
            who = ConvertSidToStringSidW(sid, &text) ? platform::from_wide(text).value_or("?") : "?";
            LocalFree(text);
        }
        std::string flags;
        flags += (header->AceFlags & OBJECT_INHERIT_ACE) != 0 ? " object-inherit" : "";
        flags += (header->AceFlags & CONTAINER_INHERIT_ACE) != 0 ? " container-inherit" : "";
        flags += (header->AceFlags & INHERITED_ACE) != 0 ? " inherited" : "";
        access.entries.push_back(std::string("allowed ") + mask + " " + who + flags);
    }
    LocalFree(descriptor);
    return access;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The folders the suite keeps a tool's files in: the user's alone, whatever
// the rights of the folder they are made in, and so is what is made inside.
// wine keeps no descriptor: it gives the folder the Unix mode the descriptor
// comes to (0700) and makes one up from that mode when asked, with the user
// and SYSTEM, and no one else, allowed in.
TEST(PrivateDirectoryWindows, TheOwnerAloneHasAccessAndNothingIsInherited) {
    const std::string parent = platform::from_wide(
        (std::filesystem::temp_directory_path() / ("private-" + std::to_string(GetCurrentProcessId()))).native()).value();
    ASSERT_TRUE(platform::create_private_directory(parent));
    const std::string folder = parent + "\\folder";
    ASSERT_TRUE(platform::create_private_directory(folder));
    EXPECT_FALSE(platform::create_private_directory(folder));
    const std::string inside = folder + "\\inside";
    ASSERT_TRUE(CreateDirectoryW(platform::to_wide(inside).c_str(), nullptr));

    const Access made = access_of(folder);
    EXPECT_TRUE(made.owned_by_user);
    if (under_wine()) {
        EXPECT_EQ(made.entries, (std::vector<std::string>{"allowed 0x1f01ff S-1-5-18 object-inherit container-inherit",
                                                          "allowed 0x1f01ff user object-inherit container-inherit"}));
    } else {
        EXPECT_TRUE(made.protected_from_inheritance);
        EXPECT_EQ(made.entries, std::vector<std::string>{"allowed 0x1f01ff user object-inherit container-inherit"});
        const Access within = access_of(inside);
        EXPECT_FALSE(within.protected_from_inheritance);
        EXPECT_EQ(within.entries,
                  std::vector<std::string>{"allowed 0x1f01ff user object-inherit container-inherit inherited"});
    }
    EXPECT_EQ(platform::remove_tree(parent), std::error_code{});
}

// TMP for one test, as it was again at its end.
class SavedTmp {
public:
    SavedTmp() : value_(32768, L'\0') {
        value_.resize(GetEnvironmentVariableW(L"TMP", value_.data(), static_cast<DWORD>(value_.size())));
    }
    SavedTmp(const SavedTmp&) = delete;
    SavedTmp& operator=(const SavedTmp&) = delete;
    ~SavedTmp() { SetEnvironmentVariableW(L"TMP", value_.empty() ? nullptr : value_.c_str()); }

private:
    std::wstring value_;
};

// A temporary directory that would fail every test fails at once instead,
// with the setting and its value: a folder whose name ends in a blank, which
// Win32 paths drop at the end of a path (wine's temporary directory is then
// the folder without it, which is not there; Windows may keep it, and the
// folder is found), one that is not there, and a value no text can hold.
TEST(TemporaryDirectoryWindows, AFolderThatIsNotThereOrNotTextIsAnErrorNamingTheSetting) {
    const SavedTmp saved;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tmp-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring trailing = L"\\\\?\\" + folder.native() + L"\\trail ";
    ASSERT_TRUE(CreateDirectoryW(trailing.c_str(), nullptr));
    const std::string path = platform::from_wide(folder.native()).value();

    SetEnvironmentVariableW(L"TMP", folder.c_str());
    EXPECT_EQ(platform::temporary_directory(), path);

    const struct {
        std::wstring tmp;
        std::string message;
    } cases[] = {
        {folder.native() + L"\\trail ", "TMP is `" + path + "\\trail `, should be an existing directory (a name in "
                                                            "it ends in a blank or a dot, which Windows drops)."},
        {folder.native() + L"\\missing", "TMP is `" + path + "\\missing`, should be an existing directory."},
        {folder.native() + L"\\a\xD800" L"b",
         "TMP is not valid Unicode text (`" + path + "\\a\xEF\xBF\xBD" "b`), should be an existing directory."},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"TMP", c.tmp.c_str());
        try {
            const std::string answer = platform::temporary_directory();
            // Only the folder whose name ends in a blank, where it is kept.
            EXPECT_EQ(answer, path + "\\trail ");
        } catch (const platform::IoError& error) {
            EXPECT_EQ(error.description(), c.message);
        }
    }
    RemoveDirectoryW(trailing.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
