// What a tool run costs on top of starting and reaping the process itself.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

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

// The same as the suite runs it: keeping descendants, so that each run ends
// with a look for the orphans it left. Last, as it holds for the whole process.
void tool_run_keeping_descendants(benchmark::State& state) {
    static const bool kept = (platform::keep_descendants(), true);
    (void)kept;
    tool_run(state);
}
BENCHMARK(tool_run_keeping_descendants)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
