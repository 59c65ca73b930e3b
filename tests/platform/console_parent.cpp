// A console parent for the interrupt and console tests under wine: it starts a program on
// its own console, as a shell does, and reports how that program ended.
//
//   console_parent REPORT [--pids FILE] [--console] [NAME=VALUE...] PROGRAM [ARGUMENTS...]
//
// The settings are added to the program's environment (wine fills TMP and TEMP
// from its own prefix, whatever the Linux side sets). Ctrl-C reaches the parent
// too, as it reaches every process on a console; the parent only notes it.
// When PROGRAM has ended it writes to the file REPORT "exit 0x%08X" with the
// exit code, then, with --pids, "processes left: N" for the process ids listed
// in FILE (one a line) that still run a second later, then, with --console,
// "console before: ..." and "console after: ..." with the console's output code
// page and text attributes before and after the program. A program still running
// 20 seconds after the first Ctrl-C, or 120 seconds after its start, is killed
// and reported as "still running": the clock starts at the Ctrl-C so that a
// slow start is never mistaken for a program that ignored it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace {

// Set by the first Ctrl-C.
HANDLE ctrl_c_came = nullptr;

BOOL WINAPI note_it(DWORD) {
    SetEvent(ctrl_c_came);
    return TRUE;
}

// Whether the program ended within its limits.
bool ended_in_time(HANDLE process) {
    const HANDLE either[] = {process, ctrl_c_came};
    const DWORD first = WaitForMultipleObjects(2, either, FALSE, 120000);
    if (first == WAIT_OBJECT_0 + 1) {
        return WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
    }
    return first == WAIT_OBJECT_0;
}

std::string quoted(const std::string& argument) {
    std::string text = "\"";
    for (const char c : argument) {
        if (c == '"') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

int processes_left(const std::string& file) {
    std::vector<HANDLE> processes;
    std::ifstream lines(file);
    for (unsigned long pid = 0; lines >> pid;) {
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)); process != nullptr) {
            processes.push_back(process);
        }
    }
    int left = 0;
    const DWORD deadline = GetTickCount() + 1000;
    for (HANDLE process : processes) {
        const DWORD now = GetTickCount();
        if (WaitForSingleObject(process, now < deadline ? deadline - now : 0) == WAIT_TIMEOUT) {
            ++left;
        }
        CloseHandle(process);
    }
    return left;
}

// The console the program shares with us, as it leaves it for the shell.
std::string console_state() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const BOOL has_buffer = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
    char text[64];
    std::snprintf(text, sizeof text, "code page %u, attributes 0x%04X", GetConsoleOutputCP(),
                  has_buffer ? static_cast<unsigned>(info.wAttributes) : 0xFFFFU);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    ctrl_c_came = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(note_it, TRUE);
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_parent REPORT [--pids FILE] [--console] [NAME=VALUE...] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::ofstream report(argv[1], std::ios::binary);
    int next = 2;
    std::string pids;
    if (next + 1 < argc && std::string(argv[next]) == "--pids") {
        pids = argv[next + 1];
        next += 2;
    }
    bool console = false;
    if (next < argc && std::string(argv[next]) == "--console") {
        console = true;
        ++next;
    }
    const std::string console_before = console_state();
    for (; next < argc && std::string(argv[next]).find('=') != std::string::npos; ++next) {
        const std::string setting = argv[next];
        const auto equals = setting.find('=');
        SetEnvironmentVariableA(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str());
    }
    if (next >= argc) {
        std::fprintf(stderr, "usage: console_parent REPORT [--pids FILE] [--console] [NAME=VALUE...] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::string command;
    for (int i = next; i < argc; ++i) {
        command += (i > next ? " " : "") + quoted(argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        std::fprintf(stderr, "console_parent: cannot start %s: error %lu\n", argv[next], GetLastError());
        return 3;
    }
    CloseHandle(started.hThread);
    if (!ended_in_time(started.hProcess)) {
        TerminateProcess(started.hProcess, 1);
        report << "still running\n";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        char text[32];
        std::snprintf(text, sizeof text, "exit 0x%08lX\n", code);
        report << text;
    }
    CloseHandle(started.hProcess);
    if (!pids.empty()) {
        report << "processes left: " << processes_left(pids) << "\n";
    }
    if (console) {
        report << "console before: " << console_before << "\nconsole after: " << console_state() << "\n";
    }
    return 0;
}
