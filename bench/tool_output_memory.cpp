// Peak memory of tool runs whose tool floods standard error: a run should hold
// its output about once.
//   tool_output_memory [MIB] [THREADS] [RUNS]
// runs RUNS tool runs on each of THREADS threads, each tool writing MIB MiB, and
// prints the peak resident size of this process.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 100;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::size_t bytes = static_cast<std::size_t>(mib) * 1024 * 1024;

    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", "head -c " + std::to_string(bytes) + " /dev/zero >&2"};
    bool complete = true;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < runs; ++r) {
                if (platform::run_process(spec).err.size() != bytes) {
                    complete = false;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d thread(s) x %d run(s) of %ld MiB on stderr: peak resident %ld MiB\n", threads, runs, mib,
                usage.ru_maxrss / 1024);
    return complete ? 0 : 1;
}
