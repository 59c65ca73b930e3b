// A tool that leaves in its home what Win32 paths rewrite or cannot reach: it
// runs the tool it wraps with this run's command line, streams and exit code,
// then adds to $HOME a file named `nul`, files named `trail.` and `trail `,
// and a file at the end of a chain of folders deeper than 300 characters,
// through the \\?\ form, in which the system takes names as they are.
//
//   untidy_zorl ARGUMENTS...   (the wrapped tool: UNTIDY_ZORL_TOOL)
#include <string>
#include <string_view>

#include "platform/windows.hpp"

namespace {

// This run's command line after its program's name.
std::wstring_view arguments_of(std::wstring_view line) {
    if (line.starts_with(L'"')) {
        const auto end = line.find(L'"', 1);
        line.remove_prefix(end == std::wstring_view::npos ? line.size() : end + 1);
    } else {
        const auto end = line.find_first_of(L" \t");
        line.remove_prefix(end == std::wstring_view::npos ? line.size() : end);
    }
    return line;
}

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

void make_file(const std::wstring& path) {
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int main() {
    const std::wstring tool = variable(L"UNTIDY_ZORL_TOOL");
    std::wstring command_line = L"\"" + tool + L"\"";
    command_line += arguments_of(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (tool.empty() || !CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process)) {
        return 125;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    const std::wstring home = L"\\\\?\\" + variable(L"HOME");
    for (const wchar_t* name : {L"nul", L"trail.", L"trail "}) {
        make_file(home + L"\\" + name);
    }
    std::wstring deep = home + L"\\deep";
    CreateDirectoryW(deep.c_str(), nullptr);
    for (wchar_t level = L'a'; level < L'a' + 12; ++level) {
        deep += L"\\" + std::wstring(30, level);
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    make_file(deep + L"\\bottom");
    return static_cast<int>(code);
}
