/*
 * Runs NamedThread on real threads and checks names, stack sizes, ids, failed creation and
 * detaching. Thread bodies report through locals captured by reference; the tests read these after
 * join, which makes the writes visible, except in the detaching test, which has no join and uses
 * atomics instead.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

using platform::NamedThread;

TEST(NamedThread, RunsWithTheShownNameAndAtLeastTheAskedStack) {
    // Linux keeps 15 bytes of a thread name, so the 24-byte native_deliver_no_target shows as
    // native_deliver_ and a name of exactly 15 survives whole. The odd 3 MiB + 1 checks that a
    // size off the page boundary is not rounded down.
    const struct {
        std::string name;
        std::size_t stack;
        std::string shown;
    } cases[] = {
        {"native_setup", 2 * 1024 * 1024, "native_setup"},
        {"native_deliver_no_target", 3 * 1024 * 1024 + 1, "native_deliver_"},
        {"exactly_15_byte", 0, "exactly_15_byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown;
        std::size_t stack = 0;
        NamedThread thread(c.name, c.stack, [&] {
            char name[64] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            shown = name;
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        });
        EXPECT_TRUE(thread.joinable());
        thread.join();
        EXPECT_FALSE(thread.joinable());
        EXPECT_EQ(shown, c.shown);
        EXPECT_GE(stack, c.stack);
    }
}

TEST(NamedThread, ThreadIdsAreTheSystemsAndDifferAcrossThreads) {
    const std::uint64_t main_id = platform::current_thread_id();
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(main_id, static_cast<std::uint64_t>(getpid()));  // gtest runs tests on the main thread
    std::uint64_t ids[2] = {};
    NamedThread first("first", 1 << 20, [&ids] { ids[0] = platform::current_thread_id(); });
    NamedThread second("second", 1 << 20, [&ids] { ids[1] = platform::current_thread_id(); });
    first.join();
    second.join();
    EXPECT_NE(ids[0], main_id);
    EXPECT_NE(ids[1], main_id);
    EXPECT_NE(ids[0], ids[1]);
}

TEST(NamedThread, UncreatableThreadIsWouldBlock) {
    // A stack larger than the address space: the system has no room for the thread.
    try {
        // 2^47 bytes is 128 TiB. The size_t operand matters, as shifting a 32-bit int by 47 is
        // undefined.
        NamedThread thread("huge", std::size_t{1} << 47, [] {});
        thread.join();
        FAIL() << "thread created";
    } catch (const platform::IoError& error) {
        EXPECT_EQ(error.kind(), platform::ErrorKind::WouldBlock);
        EXPECT_EQ(error.diagnostic(), R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })");
    }
}

TEST(NamedThread, UnjoinedThreadIsDetachedAndMoves) {
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};
    {
        // The body spins until release is set, so the thread is surely still running when moved is
        // destroyed; a destructor that joined would hang here.
        NamedThread thread("detached", 1 << 20, [&] {
            while (!release.load()) {
                std::this_thread::yield();
            }
            ran = true;
        });
        NamedThread moved = std::move(thread);
        EXPECT_FALSE(thread.joinable());
        EXPECT_TRUE(moved.joinable());
    }
    release = true;
    // Polls for up to 500 × 10 ms, about 5 seconds, since a detached thread cannot be joined.
    for (int i = 0; i < 500 && !ran.load(); ++i) {
        usleep(10000);
    }
    EXPECT_TRUE(ran.load());
}

TEST(ProcessorCount, IsReported) { EXPECT_GT(platform::processor_count(), 0u); }

}  // namespace
