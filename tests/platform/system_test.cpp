/*
 * Checks stdout writes, environment lookups and stack traces against real process state.
 * RedirectedStdout and SavedEnvironment guard the shared parts, descriptor 1 and the variables,
 * and put them back on scope exit so that later tests find them as before. The environment tests
 * set a variable, then query it, row by row.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <thread>

// A frame with external linkage, so that the trace can name it.
[[gnu::noinline]] std::string trace_from_named_frame(bool full) { return platform::stack_trace(full); }

namespace {

// Points our standard output at another descriptor for the life of the object.
class RedirectedStdout {
public:
    // The duplicate must be taken before dup2 replaces descriptor 1. Flushing before the switch
    // sends text still buffered by stdio to the old target, not into fd.
    explicit RedirectedStdout(int fd) : saved_(dup(STDOUT_FILENO)) {
        fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    ~RedirectedStdout() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(WriteStdout, WritesAllBytesAndReportsAClosedReader) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes(200 * 1024, 'x');  // more than the pipe holds at once
    std::string received;
    // Drains in parallel, because a 200 KiB write would block once the pipe is full. The loop ends
    // when the last write end closes.
    std::thread reader([&received, fd = fds[0]] {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = read(fd, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
    });
    {
        RedirectedStdout redirect(fds[1]);
        // Leaves descriptor 1 as the only write end, so the guard's destructor ends the stream and
        // lets the reader be joined.
        close(fds[1]);
        platform::write_stdout(bytes);
    }
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(received == bytes);

    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::optional<std::string> diagnostic;
    {
        RedirectedStdout redirect(fds[1]);
        close(fds[1]);
        try {
            platform::write_stdout("lost");
        } catch (const platform::IoError& error) {
            diagnostic = error.diagnostic();
        }
    }
    // Compared after stdout is restored, so a failure message does not go to the broken pipe. An
    // empty optional means nothing was thrown.
    EXPECT_EQ(diagnostic, R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })");
}

// Restores a variable's earlier value, or unsets it if it had none. Only the name's pointer is
// kept, so the name must outlive the object.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name) : name_(name) {
        if (const char* value = getenv(name)) {
            saved_ = value;
        }
    }
    ~SavedEnvironment() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

TEST(TemporaryDirectory, ComesFromTmpdirMadeAbsolute) {
    const SavedEnvironment saved("TMPDIR");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Unset and empty both give /tmp; with /work as working directory, rel/dir would become
    // /work/rel/dir.
    const struct {
        std::optional<std::string> setting;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"/var/scratch", "/var/scratch"},
        {"rel/dir", std::string(cwd) + "/rel/dir"},
    };
    for (const auto& c : cases) {
        set_or_unset("TMPDIR", c.setting);
        EXPECT_EQ(platform::temporary_directory(), c.expected);
    }
}

TEST(EnvironmentVariable, GivesOnlyValuesThatAreText) {
    const SavedEnvironment saved("NZ_SETTING");
    // Empty stays distinct from unset, while a value that is not UTF-8 reads as unset: byte 0xff
    // never occurs in UTF-8.
    const struct {
        std::optional<std::string> setting;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        set_or_unset("NZ_SETTING", c.setting);
        EXPECT_EQ(platform::environment_variable("NZ_SETTING"), c.expected);
    }
}

TEST(StackTrace, OpensWithItsTitleAndShortFormEndsWithTheNote) {
    const std::string note = "note: Some details are omitted, run with `BACKTRACE=full` for a verbose backtrace.\n";
    const std::string full = trace_from_named_frame(true);
    const std::string brief = trace_from_named_frame(false);
    for (const std::string* trace : {&full, &brief}) {
        EXPECT_TRUE(trace->starts_with("stack backtrace:\n  0: ")) << *trace;
        EXPECT_TRUE(trace->ends_with("\n"));
    }
    EXPECT_TRUE(brief.ends_with(note)) << brief;
    EXPECT_EQ(full.find("note:"), std::string::npos);
    // The caller is frame 0, named and demangled.
    EXPECT_TRUE(full.starts_with("stack backtrace:\n  0: trace_from_named_frame")) << full;
}

}  // namespace
