// The platform layer on Windows: what has no counterpart on other systems
// (environment names without case, program paths on a command line, terminals
// behind pipes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_child.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/windows.hpp"
#include "scoped_variable.hpp"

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

}  // namespace
