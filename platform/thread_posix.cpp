#include "thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <thread>
#include <utility>

#include "native_zorl/system_features.hpp"

#if NATIVE_ZORL_HAVE_PTHREAD_SET_NAME_NP
#include <pthread_np.h>
#endif
#if NATIVE_ZORL_HAVE_THR_SELF
#include <sys/thr.h>
#endif
#if NATIVE_ZORL_HAVE_LWP_SELF
#include <lwp.h>
#endif

namespace platform {

namespace {

// Linux shows at most 15 bytes of a thread's name, the other systems more.
constexpr std::size_t shown_name_limit = 15;

struct Start {
    std::string name;
    std::function<void()> body;
};

// The shown name: cut at the system's limit, on a character boundary.
std::string shown_name(const std::string& name) {
    std::string shown = name.substr(0, name.find('\0'));
    if (shown.size() > shown_name_limit) {
        std::size_t cut = shown_name_limit;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0U) == 0x80U) {
            --cut;
        }
        shown.resize(cut);
    }
    return shown;
}

// Gives the calling thread the name the system shows, where it shows one.
void show_own_name(const std::string& name) noexcept {
#if NATIVE_ZORL_HAVE_PTHREAD_SETNAME_NP
    pthread_setname_np(pthread_self(), name.c_str());
#elif NATIVE_ZORL_HAVE_PTHREAD_SETNAME_NP_SELF
    pthread_setname_np(name.c_str());
#elif NATIVE_ZORL_HAVE_PTHREAD_SETNAME_NP_FORMAT
    pthread_setname_np(pthread_self(), "%s", const_cast<char*>(name.c_str()));
#elif NATIVE_ZORL_HAVE_PTHREAD_SET_NAME_NP
    pthread_set_name_np(pthread_self(), name.c_str());
#else
    static_cast<void>(name);
#endif
}

extern "C" void* run_thread(void* argument) {
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    // Named from inside, so that the name is in place before the body runs.
    show_own_name(start->name);
    start->body();
    return nullptr;
}

// The stack size the system accepts: whole pages, and not below its minimum.
std::size_t usable_stack_size(std::size_t requested) {
    const long page_setting = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_setting > 0 ? static_cast<std::size_t>(page_setting) : 4096;
    const long minimum_setting = sysconf(_SC_THREAD_STACK_MIN);
    const std::size_t minimum = minimum_setting > 0 ? static_cast<std::size_t>(minimum_setting) : 16384;
    std::size_t size = requested < minimum ? minimum : requested;
    if (size % page != 0) {
        // Rounding up past the largest size is left to the system to refuse.
        size = size > SIZE_MAX - page ? SIZE_MAX - SIZE_MAX % page : size + page - size % page;
    }
    return size;
}

class Attributes {
public:
    Attributes() {
        if (const int status = pthread_attr_init(&attributes_); status != 0) {
            throw IoError::os(status);
        }
    }
    ~Attributes() { pthread_attr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    pthread_attr_t* get() noexcept { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

}  // namespace

struct NamedThread::Handle {
    pthread_t thread;
};

NamedThread::NamedThread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    Attributes attributes;
    if (const int status = pthread_attr_setstacksize(attributes.get(), usable_stack_size(stack_size)); status != 0) {
        throw IoError::os(status);
    }
    auto handle = std::make_unique<Handle>();
    auto start = std::make_unique<Start>(Start{shown_name(name), std::move(body)});
    // EAGAIN (no resources for another thread just now) becomes kind WouldBlock.
    if (const int status = pthread_create(&handle->thread, attributes.get(), run_thread, start.get()); status != 0) {
        throw IoError::os(status);
    }
    start.release();  // now owned by the new thread
    handle_ = handle.release();
}

NamedThread::~NamedThread() {
    if (handle_ != nullptr) {
        pthread_detach(handle_->thread);
        delete handle_;
    }
}

void NamedThread::join() {
    if (handle_ == nullptr) {
        throw IoError::os(EINVAL);
    }
    if (pthread_equal(handle_->thread, pthread_self()) != 0) {
        throw IoError::os(EDEADLK);
    }
    if (const int status = pthread_join(handle_->thread, nullptr); status != 0) {
        throw IoError::os(status);
    }
    delete handle_;
    handle_ = nullptr;
}

std::uint64_t current_thread_id() noexcept {
#if NATIVE_ZORL_HAVE_GETTID
    return static_cast<std::uint64_t>(gettid());
#elif NATIVE_ZORL_HAVE_PTHREAD_THREADID_NP
    std::uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return id;
#elif NATIVE_ZORL_HAVE_THR_SELF
    long id = 0;
    thr_self(&id);
    return static_cast<std::uint64_t>(id);
#elif NATIVE_ZORL_HAVE_LWP_SELF
    return static_cast<std::uint64_t>(_lwp_self());
#elif NATIVE_ZORL_HAVE_GETTHRID
    return static_cast<std::uint64_t>(getthrid());
#else
    // No identifier from the system: each thread is numbered when it first asks.
    static std::atomic<std::uint64_t> next_id{1};
    thread_local const std::uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
    return id;
#endif
}

std::size_t processor_count() noexcept {
    if (const unsigned count = std::thread::hardware_concurrency(); count != 0) {
        return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 0;
}

}  // namespace platform
