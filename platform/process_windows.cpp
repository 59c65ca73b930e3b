#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "process.hpp"
#include "windows.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Bytes asked for per read, and the pipes' buffer size: large enough that a
// flood of output costs few system calls and few thread switches.
constexpr std::size_t read_chunk = 64 * 1024;
constexpr DWORD pipe_buffer = 64 * 1024;
// The helper threads only copy bytes.
constexpr SIZE_T helper_stack = 64 * 1024;
// Largest single read or write; the system takes a 32-bit count.
constexpr std::size_t max_transfer = std::size_t{1} << 30;
// What a killed child's exit code reads.
constexpr UINT killed_exit_code = 1;
// A killed child is gone within moments; this only bounds a system that misbehaves.
constexpr DWORD kill_grace_ms = 10'000;

[[noreturn]] void throw_last_error() { throw IoError::os(last_os_error()); }

struct Pipe {
    Handle read;
    Handle write;
};

// Both ends start non-inheritable; only the end a child is given is marked
// inheritable, and it is named in that child's handle list alone.
Pipe make_pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (CreatePipe(&read, &write, nullptr, pipe_buffer) == 0) {
        throw_last_error();
    }
    return Pipe{Handle(read), Handle(write)};
}

// A short-lived thread that feeds or drains one pipe; joined when dropped.
class Helper {
public:
    explicit Helper(std::function<void()> body) : body_(std::move(body)) {
        thread_ = Handle(CreateThread(nullptr, helper_stack, &Helper::run, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                      nullptr));
        if (!thread_.is_open()) {
            throw_last_error();
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { join(); }

    HANDLE handle() const noexcept { return thread_.get(); }
    void join() noexcept {
        if (thread_.is_open()) {
            WaitForSingleObject(thread_.get(), INFINITE);
            thread_.close();
        }
    }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<Helper*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    Handle thread_;
};

// Reads a pipe to its end straight into `into`, grown ahead of the reads and cut
// to the bytes read at the end. A stream that could not be read whole counts
// as empty, rather than as a piece that might pass for all of it.
void drain(HANDLE pipe, std::string& into) noexcept {
    std::size_t used = 0;
    try {
        for (;;) {
            if (into.size() - used < read_chunk) {
                into.resize(used + std::max(read_chunk, used));
            }
            const auto ask = static_cast<DWORD>(std::min(into.size() - used, max_transfer));
            DWORD count = 0;
            if (ReadFile(pipe, into.data() + used, ask, &count, nullptr) == 0) {
                // The end of file of an anonymous pipe is ERROR_BROKEN_PIPE.
                if (GetLastError() != ERROR_BROKEN_PIPE) {
                    used = 0;
                }
                break;
            }
            used += count;
        }
    } catch (...) {
        used = 0;  // out of memory
    }
    into.resize(used);
}

// Writes all bytes, then closes the pipe so that the child sees the end of its
// input. A child that closed its input or ended early is not an error.
void feed(HANDLE pipe, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), max_transfer));
        if (WriteFile(pipe, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
            break;
        }
        bytes.remove_prefix(written);
    }
    CloseHandle(pipe);
}

Deadline deadline_after(std::chrono::milliseconds limit) {
    const auto now = Clock::now();
    if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return std::nullopt;
    }
    return now + limit;
}

bool deadline_passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Milliseconds for a wait: INFINITE without a deadline, rounded up so that a
// wake-up never comes before the deadline.
DWORD wait_timeout(const Deadline& deadline) {
    if (!deadline) {
        return INFINITE;
    }
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Waits until every handle is signalled; false when the deadline passed first.
bool wait_all(const HANDLE* handles, DWORD count, const Deadline& deadline) {
    for (;;) {
        const DWORD status = WaitForMultipleObjects(count, handles, TRUE, wait_timeout(deadline));
        if (status == WAIT_FAILED) {
            throw_last_error();
        }
        if (status != WAIT_TIMEOUT) {
            return true;
        }
        if (deadline_passed(deadline)) {
            return false;
        }
    }
}

// ---- the registry of live children ----

struct LiveChild {
    HANDLE process;
    HANDLE job;  // null when the child has no job of its own
};

void kill_child(const LiveChild& child) noexcept {
    if (child.job != nullptr) {
        TerminateJobObject(child.job, killed_exit_code);
    }
    TerminateProcess(child.process, killed_exit_code);
}

struct Registry {
    std::mutex mutex;
    std::vector<LiveChild> children;
    bool closed = false;  // set by kill_live_children: later children die at once
};

Registry& registry() {
    // Never destroyed: kill_live_children may run while static objects are torn down.
    static Registry* instance = new Registry;
    return *instance;
}

// A started child. Its handles stay open, and it stays in the registry, until it
// is dropped; a child dropped before it ended is killed (with its job).
class Child {
public:
    Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {
        Registry& r = registry();
        try {
            std::lock_guard lock(r.mutex);
            r.children.push_back({process_.get(), job_.get()});
            if (r.closed) {
                kill_child({process_.get(), job_.get()});
            }
        } catch (...) {
            kill_child({process_.get(), job_.get()});
            throw;
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        Registry& r = registry();
        {
            std::lock_guard lock(r.mutex);
            std::erase_if(r.children, [this](const LiveChild& child) { return child.process == process_.get(); });
        }
        if (!ended_) {
            kill();
            WaitForSingleObject(process_.get(), kill_grace_ms);
        }
    }

    void kill() noexcept { kill_child({process_.get(), job_.get()}); }

    // False when the deadline passed first.
    bool wait_for_exit(const Deadline& deadline) {
        for (;;) {
            const DWORD status = WaitForSingleObject(process_.get(), wait_timeout(deadline));
            if (status == WAIT_OBJECT_0) {
                ended_ = true;
                return true;
            }
            if (status == WAIT_FAILED) {
                throw_last_error();
            }
            if (deadline_passed(deadline)) {
                return false;
            }
        }
    }

    int exit_code() const {
        DWORD code = 0;
        if (GetExitCodeProcess(process_.get(), &code) == 0) {
            throw_last_error();
        }
        // Exception codes such as 0xC0000005 read as negative numbers.
        return static_cast<int>(code);
    }

private:
    Handle process_;
    Handle job_;
    bool ended_ = false;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void check_spec(const ProcessSpec& spec) {
    bool nul = has_nul(spec.program);
    for (const auto& argument : spec.arguments) {
        nul = nul || has_nul(argument);
    }
    for (const auto& [name, value] : spec.environment) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw IoError::with_message(ErrorKind::InvalidInput,
                                        "environment variable name is empty or contains '=': " + quoted(name));
        }
        nul = nul || has_nul(name) || (value && has_nul(*value));
    }
    if (nul) {
        throw IoError::with_message(ErrorKind::InvalidInput, "nul byte found in program, argument or environment");
    }
    if (spec.program.find('"') != std::string::npos) {
        throw IoError::with_message(ErrorKind::InvalidInput, "program path contains a double quote");
    }
}

// One argument as the C runtime's command-line parser reads it back: quoted when
// it is empty or holds a blank or a quote; inside quotes, a quote is escaped by
// a backslash, and backslashes are doubled only where a quote follows them.
void append_argument(std::wstring& line, std::wstring_view argument) {
    line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const ProcessSpec& spec, const std::wstring& program) {
    // The program name is read without escapes, up to the closing quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : spec.arguments) {
        append_argument(line, to_wide(argument));
    }
    return line;
}

std::wstring_view entry_name(std::wstring_view entry) {
    // Names such as "=C:" (a drive's current directory) start with the separator.
    const auto equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// Our environment with the changes applied. Names compare without regard to
// case, as the system compares them; the block is sorted, as the system expects.
std::wstring environment_block(const ProcessSpec& spec) {
    std::vector<std::wstring> entries;
    if (wchar_t* strings = GetEnvironmentStringsW(); strings != nullptr) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : spec.environment) {
        const std::wstring wide_name = to_wide(name);
        std::erase_if(entries, [&wide_name](const std::wstring& entry) {
            return compare_names(entry_name(entry), wide_name) == CSTR_EQUAL;
        });
        if (value) {
            entries.push_back(wide_name + L'=' + to_wide(*value));
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE>& inherited) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (InitializeProcThreadAttributeList(list_, 1, 0, &size) == 0) {
            throw_last_error();
        }
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
            const int code = last_os_error();
            DeleteProcThreadAttributeList(list_);
            throw IoError::os(code);
        }
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() { DeleteProcThreadAttributeList(list_); }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
    Handle process;
    Handle job;
};

// Starts the program with the three standard handles given; `input` may be null.
// With `own_job` the child and everything it starts run in a job of their own,
// so that they can be killed together.
Started spawn(const ProcessSpec& spec, HANDLE input, HANDLE output, HANDLE error, bool own_job) {
    check_spec(spec);
    const std::wstring program = to_wide(spec.program);
    std::wstring line = command_line(spec, program);
    std::wstring environment;
    if (!spec.environment.empty()) {
        environment = environment_block(spec);
    }

    // The child inherits exactly these handles, whatever else is inheritable at
    // this moment: tests start tools concurrently, and a stray pipe end would keep
    // another test waiting for an end of file.
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {input, output, error}) {
        if (handle == nullptr) {
            continue;
        }
        if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0) {
            throw_last_error();
        }
        inherited.push_back(handle);
    }
    const AttributeList attributes(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes.get();

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (own_job) {
        // Held until it is in its job, so that nothing it starts escapes the job.
        flags |= CREATE_SUSPENDED;
    }
    PROCESS_INFORMATION info{};
    // The program path is used as given: no search, no extension added. A program
    // that cannot be started is reported here, not as an exit code.
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                       environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo,
                       &info) == 0) {
        throw_last_error();
    }
    Started started{Handle(info.hProcess), Handle()};
    const Handle thread(info.hThread);
    if (own_job) {
        started.job = Handle(CreateJobObjectW(nullptr, nullptr));
        // Without a job (the system refused one) a kill reaches the child alone.
        if (started.job.is_open() && AssignProcessToJobObject(started.job.get(), started.process.get()) == 0) {
            started.job.close();
        }
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const int code = last_os_error();
            TerminateProcess(started.process.get(), killed_exit_code);
            throw IoError::os(code);
        }
    }
    return started;
}

// An inheritable copy of our own standard input for a background child; null
// when we have none.
Handle shared_standard_input() {
    const HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0) {
        return Handle();
    }
    return Handle(copy);
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    Started started = spawn(spec, input.read.get(), output.write.get(), error.write.get(), false);
    Child child(std::move(started.process), std::move(started.job));
    input.read.close();
    output.write.close();
    error.write.close();

    ProcessResult result;
    std::optional<Helper> writer;
    std::optional<Helper> error_reader;
    try {
        if (spec.input && !spec.input->empty()) {
            const HANDLE pipe = input.write.get();
            const std::string_view bytes = *spec.input;
            writer.emplace([pipe, bytes] { feed(pipe, bytes); });
            input.write.release();  // the writer closes it
        } else {
            input.write.close();  // the child sees the end of its input at once
        }
        error_reader.emplace([&] { drain(error.read.get(), result.err); });
        // Standard output is drained on this thread: one thread fewer to start.
        drain(output.read.get(), result.out);
        if (writer) {
            writer->join();
        }
        error_reader->join();
    } catch (...) {
        // Frees helpers blocked on the child's pipes before they are joined.
        child.kill();
        throw;
    }
    child.wait_for_exit(std::nullopt);
    result.exit_code = child.exit_code();
    return result;
}

struct BackgroundProcess::State {
    State(Started started, Handle out, Handle err)
        : child(std::move(started.process), std::move(started.job)), output(std::move(out)), error(std::move(err)) {}
    Child child;
    Handle output;
    Handle error;
};

BackgroundProcess BackgroundProcess::start(const ProcessSpec& spec) {
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    const Handle input = shared_standard_input();
    Started started = spawn(spec, input.get(), output.write.get(), error.write.get(), true);
    auto state = std::make_unique<State>(std::move(started), std::move(output.read), std::move(error.read));
    return BackgroundProcess(state.release());
}

BackgroundProcess::~BackgroundProcess() { delete state_; }

std::optional<ProcessResult> BackgroundProcess::wait(std::chrono::milliseconds limit) {
    if (state_ == nullptr) {
        throw IoError::with_message(ErrorKind::InvalidInput, "background process already waited for");
    }
    // Whatever happens below, the process is consumed: dropping the state kills
    // a child that has not ended.
    const std::unique_ptr<State> state(std::exchange(state_, nullptr));
    const Deadline deadline = deadline_after(limit);

    ProcessResult result;
    {
        std::optional<Helper> out;
        std::optional<Helper> err;
        try {
            out.emplace([&] { drain(state->output.get(), result.out); });
            err.emplace([&] { drain(state->error.get(), result.err); });
            const HANDLE readers[2] = {out->handle(), err->handle()};
            if (!wait_all(readers, 2, deadline)) {
                // Also covers a process it started that still holds the pipes
                // after it ended. Killing the job ends the reads.
                state->child.kill();
                return std::nullopt;
            }
        } catch (...) {
            state->child.kill();
            throw;
        }
    }
    if (!state->child.wait_for_exit(deadline)) {
        return std::nullopt;
    }
    result.exit_code = state->child.exit_code();
    return result;
}

void kill_live_children() noexcept {
    Registry& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        r.closed = true;
        for (const LiveChild& child : r.children) {
            kill_child(child);
        }
    } catch (...) {
        // The lock could not be taken: nothing more can be done.
    }
}

void prepare_process_environment() {
    // A tool that crashes must end with an exit code, not wait for someone to
    // dismiss an error dialog; children inherit this mode.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace platform
