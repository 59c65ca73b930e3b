#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "captured_output.hpp"
#include "deadline.hpp"
#include "live_children.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "process_validation.hpp"
#include "windows.hpp"
#include "windows_command_line.hpp"

namespace platform {

namespace {

// The pipes' buffer size: large enough that a flood of output costs few
// thread switches.
constexpr DWORD pipe_buffer = 64 * 1024;
// The helper threads only copy bytes.
constexpr SIZE_T helper_stack = 64 * 1024;
// Largest single read or write; the system takes a 32-bit count.
constexpr std::size_t max_transfer = std::size_t{1} << 30;
// What a killed child's exit code reads.
constexpr UINT killed_exit_code = 1;
// A killed child is gone within moments; this only bounds a system that misbehaves.
constexpr DWORD kill_grace_ms = 10'000;
// How long a helper may still be blocked on a pipe once its process was
// killed (a process outside the job holds the pipe), before its transfer is
// cancelled; and how often that is tried again.
constexpr DWORD stuck_helper_ms = 1'000;
constexpr DWORD cancel_again_ms = 100;
// How long a killed job may take to empty. The kill is asynchronous: its
// processes, and the files they hold open, go moments later, and the test's
// home is removed right after. Past this, the removal's own retries take over.
constexpr auto job_empty_limit = std::chrono::milliseconds(1'500);

[[noreturn]] void throw_last_error() { throw IoError::os(last_os_error()); }

}  // namespace

// Pieces of captured output come straight from the system, and go straight back.
char* allocate_pages(std::size_t size) {
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(pages);
}

void release_pages(char* pages, std::size_t) noexcept { VirtualFree(pages, 0, MEM_RELEASE); }

namespace {

struct Pipe {
    Handle read;
    Handle write;
};

// Waits, bounded by job_empty_limit, until no process of the job is left;
// polls with a growing pause, since a wait on the job object itself would not
// end when the job empties. A job that cannot be asked is not waited for.
void wait_until_empty(HANDLE job) noexcept {
    const Deadline give_up = deadline_after(job_empty_limit);
    DWORD pause_ms = 1;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                      nullptr) == 0 ||
            accounting.ActiveProcesses == 0 || deadline_passed(give_up)) {
            return;
        }
        Sleep(std::min<DWORD>(pause_ms, static_cast<DWORD>(milliseconds_left(*give_up))));
        pause_ms = std::min<DWORD>(pause_ms * 2, 50);
    }
}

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

// Milliseconds for a wait: INFINITE without a deadline.
DWORD wait_timeout(const Deadline& deadline) {
    if (!deadline) {
        return INFINITE;
    }
    const long long ms = milliseconds_left(*deadline);
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Waits until every handle is signalled; false when the deadline passed first.
bool wait_all(const HANDLE* handles, DWORD count, const Deadline& deadline) {
    if (count == 0) {
        return true;
    }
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

    // Called once the child is gone: a helper still blocked on its pipe after
    // a while (the pipe is held by a process out of reach) has its transfer
    // cancelled until it gives up.
    void join() noexcept {
        if (!thread_.is_open()) {
            return;
        }
        if (WaitForSingleObject(thread_.get(), stuck_helper_ms) == WAIT_TIMEOUT) {
            do {
                CancelSynchronousIo(thread_.get());
            } while (WaitForSingleObject(thread_.get(), cancel_again_ms) == WAIT_TIMEOUT);
        }
        thread_.close();
    }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<Helper*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    Handle thread_;
};

// Reads a pipe to its end. A stream that could not be read whole counts as
// empty, rather than as a piece that might pass for all of it; a read cancelled
// after the child was killed keeps what came before. A stream that stops (past
// its limit, or its file cannot be written) calls `stop`, which ends the run.
void drain(HANDLE pipe, CapturedOutput& output, const std::function<void()>& stop) noexcept {
    try {
        for (;;) {
            const std::span<char> space = output.space();
            const auto ask = static_cast<DWORD>(std::min(space.size(), max_transfer));
            DWORD count = 0;
            if (ReadFile(pipe, space.data(), ask, &count, nullptr) == 0) {
                // The end of file of an anonymous pipe is ERROR_BROKEN_PIPE.
                const DWORD error = GetLastError();
                if (error != ERROR_BROKEN_PIPE && error != ERROR_OPERATION_ABORTED) {
                    output.discard();
                }
                return;
            }
            if (!output.commit(count)) {
                stop();
                return;
            }
        }
    } catch (...) {
        output.discard();  // out of memory
    }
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

// A started child in a job of its own, with everything it starts. Its handles
// stay open, and it stays in the registry, until it is dropped. Dropping it
// closes the job, which kills whatever the child left running; a child dropped
// before it ended is killed and waited for.
class Child final : public LiveChild {
public:
    Child(Handle process, Handle job) noexcept : process_(std::move(process)), job_(std::move(job)) { enlist(); }
    ~Child() {
        delist(lock_registry());
        if (!ended_) {
            kill_all();
            WaitForSingleObject(process_.get(), kill_grace_ms);
        }
        // What the child left running dies now rather than as the job's
        // handle closes, and is waited for, so that it holds no file of the
        // home when the home goes.
        TerminateJobObject(job_.get(), killed_exit_code);
        wait_until_empty(job_.get());
    }

    // The child with everything in its job.
    void kill_all() const noexcept override {
        TerminateJobObject(job_.get(), killed_exit_code);
        TerminateProcess(process_.get(), killed_exit_code);
    }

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

void check_spec(const ProcessSpec& spec) {
    check_usable(spec);
    if (is_batch_file(spec.program)) {
        throw IoError::with_message(ErrorKind::InvalidInput, std::string(batch_file_refusal));
    }
    // The command line quotes the program name, which cannot escape a quote.
    if (spec.program.find('"') != std::string::npos) {
        throw IoError::with_message(ErrorKind::InvalidInput, "program path contains a double quote");
    }
}

std::wstring command_line(const ProcessSpec& spec, const std::wstring& program) {
    // The program name is read without escapes, up to the closing quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : spec.arguments) {
        // The quoting adds only ASCII characters, which UTF-8 never uses
        // inside a longer character: quoting before widening is the same.
        line += L' ';
        line += to_wide(windows_quoted_argument(argument));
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

// What a child is given at its start: exactly these inherited handles, and
// membership of its job from its first instruction.
class AttributeList {
public:
    AttributeList(std::vector<HANDLE>& inherited, HANDLE& job) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (InitializeProcThreadAttributeList(list_, 2, 0, &size) == 0) {
            throw_last_error();
        }
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size() * sizeof(HANDLE), nullptr, nullptr) == 0 ||
            UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr,
                                      nullptr) == 0) {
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

// A job that kills every process in it when its last handle is closed: nothing
// a child starts outlives its run, even when we end abruptly.
Handle make_job() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.is_open()) {
        throw_last_error();
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
        throw_last_error();
    }
    return job;
}

// Starts the program with the three standard handles given; `input` may be null.
// The child and everything it starts run in a job of their own, so that they
// can be killed together. Nothing after the start can throw: the caller makes
// the child's owner at once.
Started spawn(const ProcessSpec& spec, HANDLE input, HANDLE output, HANDLE error) {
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
    Handle job = make_job();
    HANDLE job_handle = job.get();
    const AttributeList attributes(inherited, job_handle);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes.get();

    // Created inside its job, so that nothing it starts escapes the job, and
    // so that a child whose start is cut short by our end (the job's last
    // handle closing) dies with us rather than waiting outside any job.
    // Without a console window of ours, a console tool would open one of its own.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                        (GetConsoleWindow() == nullptr ? DWORD{CREATE_NO_WINDOW} : DWORD{0});
    PROCESS_INFORMATION info{};
    // The program path is used as given: no search, no extension added. A program
    // that cannot be started is reported here, not as an exit code.
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                       environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo,
                       &info) == 0) {
        throw_last_error();
    }
    CloseHandle(info.hThread);
    return Started{Handle(info.hProcess), std::move(job)};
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


// Feeds the input (if any) and drains both outputs until they are done and the
// child has exited; ends the run earlier at the deadline, or a grace after the
// child's exit when what it started still holds the pipes, killing the job.
ProcessResult supervise(Child& child, Handle input, std::string_view bytes, Handle output, Handle error,
                        const Deadline& deadline, const OutputKeeping& keeping) {
    // Declared before the helpers, which write into them until they are joined.
    CapturedOutput out(keeping, OutputStream::Stdout);
    CapturedOutput err(keeping, OutputStream::Stderr);
    // Safe from a helper's thread: killing only signals the job.
    const std::function<void()> stop = [&child] { child.kill_all(); };
    bool timed_out = false;
    {
        std::optional<Helper> writer;
        std::optional<Helper> out_reader;
        std::optional<Helper> err_reader;
        try {
            if (!bytes.empty()) {
                const HANDLE pipe = input.get();
                writer.emplace([pipe, bytes] { feed(pipe, bytes); });
                input.release();  // the writer closes it
            } else {
                input.close();  // the child sees the end of its input at once
            }
            out_reader.emplace([&] { drain(output.get(), out, stop); });
            err_reader.emplace([&] { drain(error.get(), err, stop); });
            if (child.wait_for_exit(deadline)) {
                HANDLE helpers[3] = {out_reader->handle(), err_reader->handle()};
                const DWORD count = writer ? 3 : 2;
                if (writer) {
                    helpers[2] = writer->handle();
                }
                if (!wait_all(helpers, count, earliest(deadline, deadline_after(orphan_output_grace)))) {
                    // A process it started holds the pipes.
                    timed_out = deadline_passed(deadline);
                    child.kill_all();
                }
            } else {
                timed_out = true;
                child.kill_all();
            }
        } catch (...) {
            // Frees helpers blocked on the child's pipes before they are joined.
            child.kill_all();
            throw;
        }
    }
    ProcessResult result;
    if (timed_out) {
        result.timed_out = true;
    } else if (out.over_limit() || err.over_limit()) {
        result.over_output_limit = out.over_limit() ? OutputStream::Stdout : OutputStream::Stderr;
    } else if (!out.stopped() && !err.stopped()) {
        result.exit_code = child.exit_code();
    }
    out.take(result.out, result.out_file);
    err.take(result.err, result.err_file);
    return result;
}

}  // namespace

bool is_batch_file(std::string_view program) noexcept {
    // The system drops trailing dots and blanks from a name: "zorl.cmd. " is zorl.cmd.
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
        program.remove_suffix(1);
    }
    if (program.size() < 4) {
        return false;
    }
    std::string extension(program.substr(program.size() - 4));
    for (char& c : extension) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return extension == ".bat" || extension == ".cmd";
}

ProcessResult run_process(const ProcessSpec& spec) {
    const Deadline deadline = deadline_after(spec.time_limit);
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    ChildStart starting;
    Started started = spawn(spec, input.read.get(), output.write.get(), error.write.get());
    Child child(std::move(started.process), std::move(started.job));
    starting.finish();
    input.read.close();
    output.write.close();
    error.write.close();
    return supervise(child, std::move(input.write), spec.input ? std::string_view(*spec.input) : std::string_view(),
                     std::move(output.read), std::move(error.read), deadline, spec.output);
}

struct BackgroundProcess::State {
    Handle output;
    Handle error;
    Deadline deadline;
    OutputKeeping keeping;
    std::optional<Child> child;
};

BackgroundProcess BackgroundProcess::start(const ProcessSpec& spec) {
    const Deadline deadline = deadline_after(spec.time_limit);
    Pipe output = make_pipe();
    Pipe error = make_pipe();
    const Handle input = shared_standard_input();
    // Made before the child, so that the child has its owner as soon as it exists.
    std::unique_ptr<State> state(new State{Handle(), Handle(), deadline, spec.output, std::nullopt});
    ChildStart starting;
    Started started = spawn(spec, input.get(), output.write.get(), error.write.get());
    state->child.emplace(std::move(started.process), std::move(started.job));
    starting.finish();
    state->output = std::move(output.read);
    state->error = std::move(error.read);
    return BackgroundProcess(state.release());
}

BackgroundProcess::~BackgroundProcess() { delete state_; }

ProcessResult BackgroundProcess::finish(State* taken) {
    // Whatever happens below, the process is consumed: dropping the state kills
    // a child that has not ended.
    const std::unique_ptr<State> state(taken);
    return supervise(*state->child, Handle(), {}, std::move(state->output), std::move(state->error), state->deadline,
                     state->keeping);
}

// A child is in its job, which allows no breakaway, from before it runs: what
// it starts is killed with it, however it was started.
void keep_descendants() {}

// Nothing outlives its run: dropping a child closes its job, which kills all it held.
void end_descendants() noexcept {}

// A child being started is in its job from its creation; waiting until it is
// listed (moments) lets enlist() kill it. Bounded: the program is ending, and
// a child still unlisted then dies as its job's last handle closes with us.
void LiveChild::end_the_rest(RegistryLock& held) noexcept {
    const Deadline give_up = deadline_after(std::chrono::milliseconds(500));
    while (first_start(held) != nullptr && !deadline_passed(give_up)) {
        held.unlock();
        Sleep(2);
        held.lock();
    }
}

void prepare_process_environment() {
    // A tool that crashes must end with an exit code, not wait for someone to
    // dismiss an error dialog; children inherit this mode.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace platform
