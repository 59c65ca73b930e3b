// A whole default run of the suite against the stand-in, beside its floor.
//
// The run's longest path is native_poll_and_deliver: it starts `poll` in the
// background, pauses 500 ms, runs `deliver` with a message on standard input
// and waits for both. The floor is that path alone, run with bare spawns
// (posix_spawn and waitpid, no pipes to drain, no threads, no checks) in a home
// made and removed outside the time: what no suite can beat. Floor and run
// take turns, so that noise from other work on the machine falls on both; the
// best of each is compared.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 9;

// The environment with HOME replaced, when `home` is given.
std::vector<std::string> environment_with_home(const std::optional<std::string>& home) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!(home && text.starts_with("HOME="))) {
            entries.push_back(text);
        }
    }
    if (home) {
        entries.push_back("HOME=" + *home);
    }
    return entries;
}

// Starts `argv` with standard input from `input` (or /dev/null when -1) and
// both output streams on /dev/null; -1 when it cannot be started.
pid_t start(const std::vector<std::string>& argv, const std::optional<std::string>& home, int input = -1) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env_entries = environment_with_home(home);
    std::vector<char*> env;
    for (auto& entry : env_entries) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int status = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? pid : -1;
}

// The exit code, or -1 when the process ended otherwise.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home laid out as the suite lays it out.
std::string make_home() {
    std::string pattern = (fs::temp_directory_path() / ".floorXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const fs::path farspan = fs::path(pattern) / ".claude" / "farspan";
    for (const char* name : {"nestary", "status", "pulses", "logs_latest"}) {
        fs::create_directories(farspan / name);
    }
    std::ofstream(fs::path(pattern) / ".claude" / "settings.json")
        << R"({"env":{"ZORL":")" TOOL R"(","LIVE":")" TOOL R"( live"},"hooks":{}})";
    std::ofstream(fs::path(pattern) / ".claude" / "LIVE_AGENT_IDS.json") << R"({"ids":[],"last_used":""})";
    return pattern;
}

// The floor, once: true when both tool runs succeeded.
bool run_floor(Clock::duration& took) {
    const std::string home = make_home();
    if (home.empty()) {
        return false;
    }
    const auto began = Clock::now();
    const pid_t poll = start({TOOL, "poll", "p2ptest", "--setup"}, home);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int fds[2];
    bool ok = poll > 0 && pipe2(fds, O_CLOEXEC) == 0;
    if (ok) {
        const pid_t deliver = start({TOOL, "deliver", "p2ptest", "sender"}, home, fds[0]);
        close(fds[0]);
        static constexpr char message[] = "hello via tcp\n";
        ok = deliver > 0 && write(fds[1], message, sizeof message - 1) == sizeof message - 1;
        close(fds[1]);
        ok = deliver > 0 && wait_for(deliver) == 0 && ok;
    }
    ok = poll > 0 && wait_for(poll) == 0 && ok;
    took = Clock::now() - began;
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return ok;
}

// A default run of the whole suite, its report on /dev/null: true when it passed.
bool run_suite(Clock::duration& took) {
    const auto began = Clock::now();
    const pid_t suite = start({SUITE, "-q"}, std::nullopt);
    const bool ok = suite > 0 && wait_for(suite) == 0;
    took = Clock::now() - began;
    return ok;
}

double in_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void full_run_against_floor(benchmark::State& state) {
    Clock::duration best_floor = Clock::duration::max();
    Clock::duration best_run = Clock::duration::max();
    for (auto _ : state) {
        Clock::duration floor{};
        Clock::duration run{};
        if (!run_floor(floor)) {
            state.SkipWithError("the floor's tool runs failed");
            return;
        }
        if (!run_suite(run)) {
            state.SkipWithError("the suite did not pass");
            return;
        }
        best_floor = std::min(best_floor, floor);
        best_run = std::min(best_run, run);
        state.SetIterationTime(std::chrono::duration<double>(run).count());
    }
    state.counters["floor_ms"] = in_ms(best_floor);
    state.counters["run_ms"] = in_ms(best_run);
    state.counters["ratio"] = in_ms(best_run) / in_ms(best_floor);
}
// Each iteration is one floor and one run; the time shown is the run's mean,
// the counters the best of each.
BENCHMARK(full_run_against_floor)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
