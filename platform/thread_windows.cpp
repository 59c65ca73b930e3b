#include <memory>
#include <thread>
#include <utility>

#include "os_error.hpp"
#include "thread.hpp"
#include "windows.hpp"

// The C++ runtime's thread-exit destructor registration.
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* module) noexcept;

namespace platform {

namespace {

// thread_local objects live in storage that the compiler's runtime frees
// through one thread-specific key and are destroyed through another, and a
// thread's keys are cleaned up in the order they were created. Unless the key
// that destroys is created first, an ending thread destroys its objects after
// their storage was freed (and the system swallows the crash, leaving a lock
// held that hangs the process's exit). Registering a destructor before any
// thread_local is touched creates that key first.
void nothing_to_destroy(void*) {}
[[maybe_unused]] const int destroy_before_free = __cxa_thread_atexit(nothing_to_destroy, nullptr, nullptr);

struct Start {
    std::wstring name;
    std::function<void()> body;
};

// SetThreadDescription came with Windows 10 (1607); older systems, and wine,
// may lack it, so it is looked up when first needed.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction set_thread_description() {
    static const SetThreadDescriptionFunction function = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (kernel == nullptr) {
            return SetThreadDescriptionFunction{};
        }
        // Cast through void*: the system gives every entry point one generic type.
        return reinterpret_cast<SetThreadDescriptionFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    }();
    return function;
}

DWORD WINAPI run_thread(void* argument) {
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    // Named from inside, so that the name is in place before the body runs.
    if (const auto describe = set_thread_description(); describe != nullptr && !start->name.empty()) {
        describe(GetCurrentThread(), start->name.c_str());
    }
    start->body();
    return 0;
}

// Creating a thread fails with these when the system is short of memory or
// threads just now; callers treat that as "not now" rather than as a fault.
bool is_temporary_shortage(DWORD code) {
    return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY || code == ERROR_MAX_THRDS_REACHED ||
           code == ERROR_COMMITMENT_LIMIT;
}

}  // namespace

struct NamedThread::Handle {
    HANDLE thread;
    DWORD id;
};

NamedThread::NamedThread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{to_wide(name.substr(0, name.find('\0'))), std::move(body)});
    auto handle = std::make_unique<Handle>();
    // The size is a reservation: the stack's pages are committed as it grows.
    handle->thread = CreateThread(nullptr, stack_size, run_thread, start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                  &handle->id);
    if (handle->thread == nullptr) {
        const DWORD code = GetLastError();
        if (is_temporary_shortage(code)) {
            throw IoError::of_kind(ErrorKind::WouldBlock);
        }
        throw IoError::os(static_cast<int>(code));
    }
    start.release();  // now owned by the new thread
    handle_ = handle.release();
}

NamedThread::~NamedThread() {
    // Closing the handle detaches the thread: it runs on and ends on its own.
    if (handle_ != nullptr) {
        CloseHandle(handle_->thread);
        delete handle_;
    }
}

void NamedThread::join() {
    if (handle_ == nullptr) {
        throw IoError::os(ERROR_INVALID_HANDLE);
    }
    if (handle_->id == GetCurrentThreadId()) {
        throw IoError::os(ERROR_POSSIBLE_DEADLOCK);
    }
    if (WaitForSingleObject(handle_->thread, INFINITE) == WAIT_FAILED) {
        throw IoError::os(last_os_error());
    }
    CloseHandle(handle_->thread);
    delete handle_;
    handle_ = nullptr;
}

std::uint64_t current_thread_id() noexcept { return GetCurrentThreadId(); }

std::size_t processor_count() noexcept {
    if (const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); count != 0) {
        return count;
    }
    return std::thread::hardware_concurrency();
}

}  // namespace platform
