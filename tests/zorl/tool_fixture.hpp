#pragma once
// The fixture of the stand-in tool's tests: a fresh home per test and the built tool run in it.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/file_contents.hpp"

namespace zorl_test {

namespace fs = std::filesystem;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

using test_files::read_file;

inline void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A poll's output with each message id, which is random, shown as "<id>".
inline std::string masked(std::string out)
{
    const std::string marker = "__MESSAGE_ID__:";
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        const auto id = at + marker.size();
        const auto end = out.find('\n', id);
        if (end - id == 32 && out.find_first_not_of("0123456789abcdef", id) == end) {
            out.replace(id, 32, "<id>");
        }
    }
    return out;
}

// Every path below `root`, relative, for before/after comparisons.
inline std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(fs::relative(entry.path(), root).string());
    }
    return paths;
}

inline std::string record(const std::string& id, const std::string& session, const std::string& state)
{
    return R"({"zorl_id":")" + id + R"(","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":")" +
           session + R"(","state":")" + state + R"("})";
}

class ZorlTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zorl-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        for (const char* dir : {"nestary", "status", "pulses", "logs_latest"}) {
            fs::create_directories(home_ / ".claude" / "farspan" / dir);
        }
        write_file(home_ / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
    }

    void TearDown() override { fs::remove_all(root_); }

    // A command for the tool in this home, without ZORL_SESSION_ID unless `session` is given.
    ChildCommand tool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                      std::optional<std::string> session = std::nullopt) const
    {
        ChildCommand command{ZORL_BIN, std::move(args), {}, std::move(input)};
        command.env = {{"HOME", home_.string()}, {"ZORL_SESSION_ID", session}, {"ZORL_POLL_TIMEOUT_MS", "15000"}};
        return command;
    }

    ChildOutput run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const
    {
        return zorl_test::run_child(tool(std::move(args), std::move(input)));
    }

    ChildOutput run_in_session(const std::string& session, std::vector<std::string> args,
                               std::optional<std::string> input = std::nullopt) const
    {
        return zorl_test::run_child(tool(std::move(args), std::move(input), session));
    }

    fs::path nestary() const { return home_ / ".claude" / "farspan" / "nestary"; }
    fs::path perch(const std::string& id) const { return nestary() / id; }

    // Lays out a perch by hand, as another version of the tool might have left it.
    void write_perch(const std::string& id, const std::string& info_json) const
    {
        fs::create_directories(perch(id) / "inbox");
        write_file(perch(id) / "ready", "");
        write_file(perch(id) / "info.json", info_json);
    }

    // Starts a poll and waits until it listens, so the delivery after it goes the direct way.
    // `env` is added to the poll's environment.
    std::unique_ptr<Child> start_listening_poll(const std::string& id, const Environment& env = {}) const
    {
        auto command = tool({"poll", id, "--setup"});
        command.env.insert(command.env.end(), env.begin(), env.end());
        auto poll = std::make_unique<Child>(command);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(perch(id) / "listener") && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return poll;
    }

    // The port that the poll of `id` advertises.
    std::uint16_t listener_port(const std::string& id) const
    {
        const std::string advert = read_file(perch(id) / "listener");
        return static_cast<std::uint16_t>(std::stoul(advert.substr(0, advert.find('\n'))));
    }

    std::vector<std::string> inbox_files(const std::string& id) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(perch(id) / "inbox")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path home_;
};

/// One message as a poll printed it.
struct Reading {
    std::string body;
    std::string sender;
    std::string id;
};

/// The whole messages in a poll's output, in order; a last one cut short by a kill is left out.
std::vector<Reading> readings(const std::string& out);

/// Waits until the child `pid` has stopped itself at a test stop point; false once it has
/// ended instead, or after 10 s.
[[nodiscard]] bool wait_until_stopped(int pid);

/// A socket connected to 127.0.0.1:`port` that receives with a bound of 10 s; -1 on failure.
[[nodiscard]] int connect_loopback(std::uint16_t port);

/// Whether strace is installed and may trace here (a container may forbid ptrace); tests that
/// inject faults skip without it.
[[nodiscard]] bool can_inject_faults();

/// `command` run under strace with the filter `expression`, such as
/// "inject=read:error=EIO:when=3", following any children.
[[nodiscard]] ChildCommand under_strace(ChildCommand command, const std::string& expression);

} // namespace zorl_test
