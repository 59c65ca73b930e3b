// What a tool run costs on top of starting and reaping the process itself.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "platform/process.hpp"

extern char** environ;

namespace {

void bare_spawn_and_wait(benchmark::State& state) {
    char program[] = CHILD;
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(bare_spawn_and_wait)->UseRealTime();

void tool_run(benchmark::State& state) {
    platform::ProcessSpec spec;
    spec.program = CHILD;
    spec.arguments = {"deliver", "recvr", "senderid"};
    spec.environment = {{"HOME", "/tmp"}, {"ZORL_SESSION_ID", std::nullopt}};
    spec.input = "hello world\n";
    for (auto _ : state) {
        auto result = platform::run_process(spec);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(tool_run)->UseRealTime();

// Bare spawns and tool runs in turns, the best of each compared: noise from
// other work on the machine falls on both alike.
constexpr int pairs = 200;

bool bare_spawn_once(std::chrono::steady_clock::duration& took) {
    char program[] = CHILD;
    char* argv[] = {program, nullptr};
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    took = std::chrono::steady_clock::now() - began;
    return true;
}

void tool_run_against_bare_spawn(benchmark::State& state) {
    // The suite is a child subreaper (keep_descendants), so each of its runs
    // ends with a look for orphans under /proc; with the argument 1 so is this
    // program from here on.
    if (state.range(0) != 0) {
        platform::keep_descendants();
    }
    platform::ProcessSpec spec;
    spec.program = CHILD;
    spec.arguments = {"deliver", "recvr", "senderid"};
    spec.environment = {{"HOME", "/tmp"}, {"ZORL_SESSION_ID", std::nullopt}};
    spec.input = "hello world\n";
    using Duration = std::chrono::steady_clock::duration;
    Duration best_spawn = Duration::max();
    Duration best_run = Duration::max();
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            Duration spawn{};
            if (!bare_spawn_once(spawn)) {
                state.SkipWithError("posix_spawn failed");
                return;
            }
            const auto began = std::chrono::steady_clock::now();
            auto result = platform::run_process(spec);
            benchmark::DoNotOptimize(result);
            best_spawn = std::min(best_spawn, spawn);
            best_run = std::min(best_run, std::chrono::steady_clock::now() - began);
        }
    }
    const auto us = [](Duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    state.counters["spawn_us"] = us(best_spawn);
    state.counters["run_us"] = us(best_run);
    state.counters["ratio"] = us(best_run) / us(best_spawn);
}
// Registered last: once this program keeps descendants it stays so.
BENCHMARK(tool_run_against_bare_spawn)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
