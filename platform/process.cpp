// What child processes do the same way on every system.
#include "process.hpp"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "output_file.hpp"

#include "captured_output.hpp"
#include "live_children.hpp"
#include "process_validation.hpp"
#include "thread.hpp"

namespace platform {

namespace {

// The first piece holds what most runs write, from the ordinary allocator; later
// ones come from the system, large enough that a flood costs few of them.
constexpr std::size_t first_piece = 64 * 1024;
constexpr std::size_t later_piece = 1024 * 1024;

}  // namespace

const char* stream_name(OutputStream stream) noexcept { return stream == OutputStream::Stdout ? "stdout" : "stderr"; }

CapturedOutput::CapturedOutput(const OutputKeeping& keeping, OutputStream stream) : keeping_(keeping) {
    if (!keeping.file_stem.empty()) {
        file_path_ = keeping.file_stem + "." + stream_name(stream);
    }
}

CapturedOutput::~CapturedOutput() {
    release_pieces();
    close_file();
}

std::span<char> CapturedOutput::space() {
    if (file_) {
        return {staging_.get(), first_piece};
    }
    if (pieces_.empty() || pieces_.back().used == pieces_.back().capacity) {
        if (pieces_.size() == pieces_.capacity()) {
            // Before the allocation, so that the piece cannot leak.
            pieces_.reserve(std::max<std::size_t>(4, 2 * pieces_.size()));
        }
        if (pieces_.empty()) {
            // Not zeroed: a read fills it.
            pieces_.push_back({new char[first_piece], first_piece, 0, false});
        } else {
            pieces_.push_back({allocate_pages(later_piece), later_piece, 0, true});
        }
    }
    Piece& last = pieces_.back();
    return {last.bytes + last.used, last.capacity - last.used};
}

bool CapturedOutput::commit(std::size_t count) noexcept {
    if (stopped()) {
        return false;
    }
    if (count > keeping_.limit - total_) {
        count = static_cast<std::size_t>(keeping_.limit - total_);
        over_limit_ = true;
    }
    try {
        if (file_) {
            file_->write({staging_.get(), count});
        } else {
            pieces_.back().used += count;
            if (!file_path_.empty() && total_ + count > keeping_.in_memory) {
                spill();
            }
        }
    } catch (const IoError& error) {
        failure_ = IoError::with_message(error.kind(), "cannot keep the tool's output in " + file_path_ + ": " +
                                                           error.description());
    } catch (...) {
        failure_ = IoError::with_message(ErrorKind::OutOfMemory, "cannot keep the tool's output in " + file_path_);
    }
    total_ += count;
    return !stopped();
}

// Moves what memory holds into the file; later reads go straight there.
void CapturedOutput::spill() {
    staging_ = std::make_unique<char[]>(first_piece);
    // Never through a name that exists already: what is there is not ours.
    file_ = std::make_unique<OutputFile>(file_path_, OutputFile::Creation::New);
    for (const Piece& piece : pieces_) {
        file_->write({piece.bytes, piece.used});
    }
    release_pieces();
}

void CapturedOutput::close_file() noexcept {
    if (!file_) {
        return;
    }
    file_.reset();
    // Not handed over: nothing names it any more.
    SpilledOutput dropped(std::exchange(file_path_, {}), 0);
}

void CapturedOutput::release(Piece& piece) noexcept {
    if (piece.from_system) {
        release_pages(piece.bytes, piece.capacity);
    } else {
        delete[] piece.bytes;
    }
    piece.bytes = nullptr;
}

void CapturedOutput::release_pieces() noexcept {
    for (Piece& piece : pieces_) {
        release(piece);
    }
    pieces_.clear();
}

void CapturedOutput::discard() noexcept {
    release_pieces();
    close_file();
    total_ = 0;
}

void CapturedOutput::take(std::string& bytes, SpilledOutput& file) {
    if (failure_) {
        discard();
        throw *failure_;
    }
    if (file_) {
        file_.reset();
        file = SpilledOutput(std::exchange(file_path_, {}), total_);
        bytes.clear();
    } else {
        bytes.clear();
        bytes.reserve(static_cast<std::size_t>(total_));
        for (Piece& piece : pieces_) {
            bytes.append(piece.bytes, piece.used);
            release(piece);
        }
        pieces_.clear();
    }
    total_ = 0;
}

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void check_usable(const ProcessSpec& process) {
    bool nul = has_nul(process.program);
    for (const auto& argument : process.arguments) {
        nul = nul || has_nul(argument);
    }
    for (const auto& [name, value] : process.environment) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw IoError::with_message(ErrorKind::InvalidInput,
                                        "environment variable name is empty or contains '=': " + quoted(name));
        }
        nul = nul || has_nul(name) || (value && has_nul(*value));
    }
    if (nul) {
        throw IoError::with_message(ErrorKind::InvalidInput, "nul byte found in program, argument or environment");
    }
}

BackgroundProcess::BackgroundProcess(State* state) noexcept : state_(state) {}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        BackgroundProcess replaced(std::move(*this));  // kills and reaps the process it held, if any
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

ProcessResult BackgroundProcess::wait() {
    if (state_ == nullptr) {
        throw IoError::with_message(ErrorKind::InvalidInput, "background process already waited for");
    }
    return finish(std::exchange(state_, nullptr));
}

// ---- the registry of live children ----

namespace {

struct Registry {
    std::mutex mutex;
    LiveChild* first = nullptr;
    ChildStart* starts = nullptr;
    bool closed = false;  // set by kill_live_children: later children die at once
};

Registry& registry() {
    // Never destroyed: kill_live_children may run while static objects are torn
    // down. Not allocated: registering a child must not fail.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry;
    return *instance;
}

}  // namespace

LiveChild::RegistryLock LiveChild::lock_registry() { return RegistryLock(registry().mutex); }

const LiveChild* LiveChild::first_listed(const RegistryLock&) noexcept { return registry().first; }

const ChildStart* LiveChild::first_start(const RegistryLock&) noexcept { return registry().starts; }

void LiveChild::enlist() noexcept {
    Registry& r = registry();
    const RegistryLock lock(r.mutex);
    next_ = r.first;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    r.first = this;
    listed_ = true;
    if (r.closed) {
        kill_all();
    }
}

void LiveChild::delist(const RegistryLock&) noexcept {
    if (!listed_) {
        return;
    }
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        registry().first = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    }
    previous_ = nullptr;
    next_ = nullptr;
    listed_ = false;
}

ChildStart::ChildStart() : thread_(current_thread_id()) {
    Registry& r = registry();
    const LiveChild::RegistryLock lock(r.mutex);
    if (r.closed) {
        throw IoError::with_message(ErrorKind::Interrupted, "the program is ending: no new process is started");
    }
    next_ = r.starts;
    if (next_ != nullptr) {
        next_->previous_ = this;
    }
    r.starts = this;
    listed_ = true;
}

void ChildStart::finish() noexcept {
    Registry& r = registry();
    try {
        const LiveChild::RegistryLock lock(r.mutex);
        if (!listed_) {
            return;
        }
        if (previous_ != nullptr) {
            previous_->next_ = next_;
        } else {
            r.starts = next_;
        }
        if (next_ != nullptr) {
            next_->previous_ = previous_;
        }
        listed_ = false;
    } catch (...) {
        // The lock could not be taken: the start stays noted, which only
        // makes kill_live_children look for its child.
    }
}

void kill_live_children() noexcept {
    Registry& r = registry();
    try {
        LiveChild::RegistryLock lock(r.mutex);
        r.closed = true;
        for (const LiveChild* child = r.first; child != nullptr; child = child->next_) {
            child->kill_all();
        }
        LiveChild::end_the_rest(lock);
    } catch (...) {
        // The lock could not be taken: nothing more can be done.
    }
}

}  // namespace platform
