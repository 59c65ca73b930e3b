#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "console.hpp"
#include "directory_walk_windows.hpp"
#include "interrupt.hpp"
#include "os_error.hpp"
#include "system.hpp"
#include "windows.hpp"

namespace platform {

namespace {

// Frames shown by the shortened stack trace, counted from the caller of stack_trace.
constexpr std::size_t short_trace_frames = 12;
// CaptureStackBackTrace takes fewer than 63 frames per call on some systems.
constexpr DWORD frames_per_capture = 62;
constexpr std::size_t max_trace_frames = 256;

void write_all(DWORD which, std::string_view bytes) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        throw IoError::os(ERROR_INVALID_HANDLE);
    }
    // The bytes are UTF-8: a console shows them as such only in that code page.
    use_utf8_console(handle);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        DWORD written = 0;
        if (WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
            throw IoError::os(last_os_error());
        }
        if (written == 0) {
            throw IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer");
        }
        bytes.remove_prefix(written);
    }
}

// A pipe that MSYS or Cygwin put behind a terminal emulator, named like
// \msys-1888ae32e00d56aa-pty0-to-master or \cygwin-e022582115c10879-pty3-from-master.
bool is_emulator_pty_name(std::wstring_view name) {
    if (name.starts_with(L'\\')) {
        name.remove_prefix(1);
    }
    if (!name.starts_with(L"msys-") && !name.starts_with(L"cygwin-")) {
        return false;
    }
    for (auto at = name.find(L"-pty"); at != std::wstring_view::npos; at = name.find(L"-pty", at + 1)) {
        std::size_t end = at + 4;
        while (end < name.size() && name[end] >= L'0' && name[end] <= L'9') {
            ++end;
        }
        if (end > at + 4 && end < name.size() && name[end] == L'-') {
            return true;
        }
    }
    return false;
}

bool is_emulator_pty(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_PIPE) {
        return false;
    }
    // FILE_NAME_INFO ends in a name of FileNameLength bytes.
    constexpr std::size_t name_room = MAX_PATH * sizeof(wchar_t);
    alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + name_room];
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer) == 0) {
        return false;
    }
    const std::size_t length = std::min<std::size_t>(info->FileNameLength, name_room) / sizeof(wchar_t);
    return is_emulator_pty_name(std::wstring_view(info->FileName, length));
}

std::string module_of(void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) == 0) {
        return {};
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, length);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) {
        name.remove_prefix(slash + 1);
    }
    const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
    char hex[2 + 2 * sizeof offset + 1];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    return from_wide(name).value_or("?") + "+" + hex;
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    const std::wstring wide_name = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            return from_wide(value);
        }
        value.resize(length);  // the size asked for, with its terminator
    }
}

namespace {

// Where GetTempPathW takes its answer from: the first of these set to
// something, else the Windows directory. The name, and the value as set.
std::pair<std::string, std::wstring> temporary_directory_setting(const std::wstring& answer) {
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
        std::wstring value(32768, L'\0');
        value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
        if (!value.empty()) {
            return {from_wide(name).value_or("?"), value};
        }
    }
    return {"the Windows directory", answer};
}

// The text of a path that holds an unpaired surrogate, each shown as U+FFFD.
std::string shown_path(std::wstring path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t unit = path[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            path[i] = 0xFFFD;
        }
    }
    return from_wide(path).value_or("?");
}

}  // namespace

std::string temporary_directory() {
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) {
            throw IoError::os(static_cast<int>(GetLastError()));
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    // The setting may be relative (TMP=tmp); the answer is always absolute.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring absolute(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, absolute.data(), nullptr);
    if (length > 0 && length < needed) {
        absolute.resize(length);
        path = std::move(absolute);
    }
    // Without the trailing separator, unless that would leave "C:", which names
    // the drive's current directory rather than its root.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    // Checked as the homes will be named below it, each name as it is (\\?\):
    // Win32 paths drop a blank or a dot at the end of a path, not of a name
    // before a separator, so that a folder named "tmp " is not what TMP=tmp
    // finds, nor C:\tmp what the homes of TMP=C:\tmp (as `set TMP=C:\tmp &&`
    // sets it) are made in.
    const DWORD attributes = GetFileAttributesW(extended_path(path + L"\\").c_str());
    std::optional<std::string> text = from_wide(path);
    if (text && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::move(*text);
    }
    const auto [setting, value] = temporary_directory_setting(path);
    if (!text) {
        throw IoError::with_message(ErrorKind::InvalidData, setting + " is not valid Unicode text (`" +
                                                                shown_path(value) +
                                                                "`), should be an existing directory.");
    }
    const std::string shown = shown_path(value);
    const bool trailing = shown.ends_with(' ') || shown.ends_with('.') || shown.find(" \\") != std::string::npos ||
                          shown.find(".\\") != std::string::npos;
    throw IoError::with_message(ErrorKind::NotFound,
                                setting + " is `" + shown + "`, should be an existing directory" +
                                    (trailing ? " (a name in it ends in a blank or a dot, which Windows drops)."
                                              : "."));
}

void write_stdout(std::string_view bytes) {
    // After an interrupt the report stops: what follows would only show tests
    // failing because their tools were killed.
    hold_if_interrupted();
    write_all(STD_OUTPUT_HANDLE, bytes);
}

void write_stderr(std::string_view bytes) { write_all(STD_ERROR_HANDLE, bytes); }

std::string host_name() {
    // The first call gives the size with the terminator, the second the
    // length without it.
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size) == 0) {
        return {};
    }
    name.resize(size);
    return from_wide(name).value_or("");
}

bool stdout_is_terminal() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0 || is_emulator_pty(handle);
}

[[gnu::noinline]] std::string stack_trace(bool full) {
    // Frame 0 is this function: the trace starts at our caller.
    std::vector<void*> frames;
    void* batch[frames_per_capture];
    for (;;) {
        const WORD count = CaptureStackBackTrace(static_cast<DWORD>(1 + frames.size()), frames_per_capture, batch,
                                                 nullptr);
        frames.insert(frames.end(), batch, batch + count);
        if (count < frames_per_capture || frames.size() >= max_trace_frames) {
            break;
        }
    }
    std::string trace = "stack backtrace:\n";
    const std::size_t shown = full ? frames.size() : std::min(frames.size(), short_trace_frames);
    for (std::size_t i = 0; i < shown; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "  %zu: 0x%016llx", i,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i])));
        trace += line;
        if (const std::string module = module_of(frames[i]); !module.empty()) {
            trace += " in ";
            trace += module;
        }
        trace += '\n';
    }
    if (!full) {
        trace += "note: Some details are omitted, run with `BACKTRACE=full` for a verbose backtrace.\n";
    }
    return trace;
}

void exit_now(int status) noexcept {
    hold_if_interrupted();  // the interrupt ends the process, with its own exit code
    restore_console();
    // Ends every thread where it stands; no static destructors, no DLL detach
    // handlers that could wait for a lock a test thread holds.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

void abort_now() noexcept {
    hold_if_interrupted();
    restore_console();
    std::abort();
}

namespace {

// A security descriptor that gives the user the process runs as, and no one
// else, every right, with nothing inherited from the parent: the temporary
// directory may be a shared folder (C:\Temp), whose rights let every local
// user in. What is made inside inherits the one entry. The user also owns it,
// also when the process runs elevated, where the default owner would be the
// Administrators group.
class OwnerOnly {
public:
    OwnerOnly() {
        Handle token;
        {
            HANDLE opened = nullptr;
            if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) == 0) {
                throw IoError::os(static_cast<int>(GetLastError()));
            }
            token = Handle(opened);
        }
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size == 0 || GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size) == 0) {
            throw IoError::os(static_cast<int>(GetLastError()));
        }
        const PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
            AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                  user) == 0 ||
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            SetSecurityDescriptorOwner(&descriptor_, user, FALSE) == 0 ||
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
            throw IoError::os(static_cast<int>(GetLastError()));
        }
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    // Read only by the calls given it, which take it as non-const.
    SECURITY_DESCRIPTOR* descriptor() const { return &descriptor_; }

private:
    std::vector<unsigned char> user_;  // TOKEN_USER, its SID after it
    std::vector<unsigned char> acl_;   // DWORD-aligned by the allocator
    mutable SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace

bool create_private_directory(const std::string& path) {
    static const OwnerOnly owner_only;
    SECURITY_ATTRIBUTES security{sizeof security, owner_only.descriptor(), FALSE};
    const std::wstring extended = extended_path(to_wide(path));
    if (extended.empty()) {
        throw IoError::os(ERROR_INVALID_NAME);
    }
    if (CreateDirectoryW(extended.c_str(), &security)) {
        return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        return false;
    }
    throw IoError::os(static_cast<int>(code));
}

}  // namespace platform
