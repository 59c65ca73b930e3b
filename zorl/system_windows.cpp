#include "zorl/system.hpp"

#include "zorl/error.hpp"
#include "zorl/system_pieces.hpp"
#include "zorl/windows.hpp"

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace zorl::sys {

namespace {

std::atomic<bool> termination_flag{false};

// The system ends the process once the handler of a close, log-off or shut-down event returns;
// this gives the waiting command time to notice the flag and clean up first. It stays well
// below the few seconds the system grants a handler.
constexpr DWORD close_grace_ms = 2000;

// A rename over a file that another process has open fails for as long as it stays open;
// readers here hold files for a moment only.
constexpr DWORD rename_retry_ms = 20;
constexpr int rename_attempts = 50;

BOOL WINAPI on_console_event(DWORD event)
{
    termination_flag = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::Sleep(close_grace_ms);
    }
    return TRUE;
}

std::string to_utf8(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring from_utf8(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::string path_text(const std::filesystem::path& path)
{
    return to_utf8(path.native());
}

std::string system_message(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "system error " + std::to_string(error);
    }
    std::string message = to_utf8(std::wstring_view(text, length));
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Closes a handle when leaving the scope.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() { close(); }
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    bool close() noexcept
    {
        const bool ok = handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr || ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

// A security descriptor whose access list grants the current user alone, and inherits nothing
// from the directory: the default list of a directory may admit other users.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity()
    {
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            fail();
        }
        const HandleGuard token_guard(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size == 0 || ::GetTokenInformation(token, TokenUser, user_.data(), size, &size) == 0) {
            fail();
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
            ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) == 0 ||
            ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
            ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
            fail();
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

private:
    [[noreturn]] static void fail()
    {
        const DWORD error = ::GetLastError();
        throw Error("cannot describe owner-only access: " + system_message(error));
    }

    // Heap storage is aligned for any of the structures laid over it.
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& error)
{
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
            return true;
        }
        error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt + 1 >= rename_attempts) {
            return false;
        }
        ::Sleep(rename_retry_ms);
    }
}


unsigned long long creation_time(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (::GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

void prepare_process()
{
    // Text mode would turn every line feed written into CR LF and stop reading at a Ctrl+Z byte.
    // Typed input keeps it: there Ctrl+Z is how the user ends a message. A stream that is not
    // open stays as it is.
    for (FILE* stream : {stdin, stdout, stderr}) {
        const int fd = ::_fileno(stream);
        if (fd >= 0 && !(stream == stdin && ::_isatty(fd) != 0)) {
            ::_setmode(fd, _O_BINARY);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv)
{
    // The narrow arguments are in the ANSI code page, which cannot hold every character and
    // maps some to look-alike ASCII ones; the wide command line holds them all.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(to_utf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

std::optional<std::string> environment_variable(const char* name)
{
    const std::wstring wide_name = from_utf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.resize(length); // the size needed, the terminating null included
    }
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    const auto value = environment_variable(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(from_utf8(*value));
}

void watch_termination()
{
    // Ctrl+C, Ctrl+Break and closing the console arrive here instead of ending the process; a
    // waiting command looks at the flag at least every few hundred milliseconds.
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool termination_requested() noexcept
{
    return termination_flag;
}

long long process_id() noexcept
{
    return static_cast<long long>(::GetCurrentProcessId());
}

void append_to_file(const std::filesystem::path& path, std::string_view bytes)
{
    OwnerOnlySecurity owner_only;
    HandleGuard file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   owner_only.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw Error("cannot append to " + path_text(path) + ": " + system_message(error));
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        throw Error("cannot append to " + path_text(path) + ": it is not a regular file");
    }
    DWORD wrote = 0;
    if (::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) == 0 ||
        wrote != bytes.size()) {
        const DWORD error = ::GetLastError();
        throw Error("cannot append to " + path_text(path) + ": " + system_message(error));
    }
}

namespace pieces {

std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t limit, bool head,
                                        ReadProblem& problem)
{
    const auto fail = [&](ReadProblem::Kind kind, std::string text) {
        problem = ReadProblem{kind, std::move(text)};
        return std::nullopt;
    };
    const auto failed_call = [&](DWORD error) {
        return fail(ReadProblem::Kind::System, "cannot read it: " + system_message(error));
    };
    const auto not_regular = [&] { return fail(ReadProblem::Kind::NotRegular, "it is not a regular file"); };
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open; the type checks below turn
    // away anything else that is not a file on disk (a pipe or a device behind a link).
    HandleGuard file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return fail(ReadProblem::Kind::Missing, "it does not exist");
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return not_regular();
        }
        return failed_call(error);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return not_regular();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) == 0) {
        return failed_call(::GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return not_regular();
    }
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto too_large = [&] {
        return fail(ReadProblem::Kind::TooLarge, "it is larger than " + std::to_string(limit) + " bytes");
    };
    if (!head && size > limit) {
        return too_large();
    }
    // One byte more than allowed shows a file that grew past the limit meanwhile.
    const std::size_t wanted = head ? limit : limit + 1;
    std::string content(static_cast<std::size_t>(std::min<unsigned long long>(wanted, size + 1)), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (content.size() == wanted) {
                break;
            }
            content.resize(std::min(wanted, content.size() * 2 + 4096));
        }
        DWORD read = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - got, 1u << 30));
        if (::ReadFile(file.get(), content.data() + got, chunk, &read, nullptr) == 0) {
            return failed_call(::GetLastError());
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    if (!head && got > limit) {
        return too_large();
    }
    content.resize(got);
    return content;
}

unsigned long long own_start_time()
{
    return creation_time(::GetCurrentProcess());
}

bool is_running(unsigned long long pid, unsigned long long start)
{
    if (pid > MAXDWORD) {
        return false;
    }
    HandleGuard process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (process.get() == nullptr) {
        // Another user's process cannot be opened, but it runs.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return false; // ended; its id stays taken while a handle to it is open
    }
    return start == 0 || creation_time(process.get()) == start;
}

} // namespace pieces

void test_stop_point(std::string_view point)
{
    static const std::optional<std::string> stop_at = environment_variable("ZORL_TEST_STOP_AT");
    if (stop_at && *stop_at == point) {
        ::TerminateProcess(::GetCurrentProcess(), 137); // no stopping here: ended as if killed
    }
}

// Handles and sockets have no small per-process bound here: nothing to hold back.
void SpareDescriptor::release() noexcept {}

void SpareDescriptor::restore() noexcept {}

void random_bytes(std::span<unsigned char> out)
{
    while (!out.empty()) {
        const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 30);
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char code[16];
            const auto end = std::to_chars(code, code + sizeof code, static_cast<unsigned long>(status), 16).ptr;
            throw Error("cannot read the system's random source: status 0x" + std::string(code, end));
        }
        out = out.subspan(chunk);
    }
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FileAccess access)
{
    const std::filesystem::path temporary = pieces::temporary_path(path);
    std::optional<OwnerOnlySecurity> owner_only;
    if (access == FileAccess::OwnerOnly) {
        owner_only.emplace();
    }
    HandleGuard file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, owner_only ? owner_only->attributes() : nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw Error("cannot create " + path_text(temporary) + ": " + system_message(error));
    }
    auto fail = [&](const std::string& what, DWORD error) {
        file.close();
        ::DeleteFileW(temporary.c_str());
        throw Error(what + ": " + system_message(error));
    };
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (::WriteFile(file.get(), bytes.data(), chunk, &wrote, nullptr) == 0) {
            const DWORD error = ::GetLastError();
            fail("cannot write " + path_text(temporary), error);
        }
        bytes.remove_prefix(wrote);
    }
    if (!file.close()) {
        const DWORD error = ::GetLastError();
        fail("cannot write " + path_text(temporary), error);
    }
    DWORD error = 0;
    if (!rename_over(temporary, path, error)) {
        ::DeleteFileW(temporary.c_str());
        throw Error("cannot rename " + path_text(temporary) + " to " + path_text(path) + ": " +
                    system_message(error));
    }
}

} // namespace zorl::sys
