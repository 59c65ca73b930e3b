// Peak memory of tool runs whose tool floods standard error: a run should hold
// its output about once, and the suite's runs, whose output past 1 MiB goes on
// into a file, hardly at all.
//   tool_output_memory [MIB] [THREADS] [RUNS]
// runs RUNS tool runs on each of THREADS threads, each tool writing MIB MiB,
// first as the suite runs a tool (output past spec.output.in_memory into a
// file), then with every stream held in memory, and prints the peak resident
// size of this process after each. The peak only grows: the kept output comes
// first.
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace {

long peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Runs the tool RUNS times on each of THREADS threads; false when a run did
// not give back every byte. `folder` receives the output files; none when
// empty, every stream then held in memory.
bool flood(const std::string& folder, std::size_t bytes, int threads, int runs) {
    bool complete = true;
    const auto held = folder.empty() ? nullptr
                                     : std::make_shared<const platform::Folder>(platform::Folder::open(folder));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < runs; ++r) {
                platform::ProcessSpec spec;
                spec.program = "/bin/sh";
                spec.arguments = {"-c", "head -c " + std::to_string(bytes) + " /dev/zero >&2"};
                if (held) {
                    spec.output.folder = held;
                    spec.output.file_stem = "run-" + std::to_string(t) + "-" + std::to_string(r);
                }
                const auto result = platform::run_process(spec);
                const std::size_t size = result.err_file.exists() ? result.err_file.size() : result.err.size();
                if (size != bytes) {
                    complete = false;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 100;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::size_t bytes = static_cast<std::size_t>(mib) * 1024 * 1024;

    std::string folder_template = (std::filesystem::temp_directory_path() / "tool_output_memory.XXXXXX").string();
    if (mkdtemp(folder_template.data()) == nullptr) {
        std::perror("tool_output_memory: mkdtemp");
        return 1;
    }
    bool complete = flood(folder_template, bytes, threads, runs);
    std::filesystem::remove_all(folder_template);
    std::printf("%d thread(s) x %d run(s) of %ld MiB on stderr, past 1 MiB into a file: peak resident %ld MiB\n",
                threads, runs, mib, peak_mib());
    complete = flood("", bytes, threads, runs) && complete;
    std::printf("%d thread(s) x %d run(s) of %ld MiB on stderr, held in memory: peak resident %ld MiB\n", threads,
                runs, mib, peak_mib());
    return complete ? 0 : 1;
}
