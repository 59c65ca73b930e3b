// The whole suite against a tool that prints in a loop (`yes`), with 4 test
// threads and the JUnit report: the suite's peak memory, the report's size and
// the most disk its test homes took at once. Memory and disk are bounded by the
// output limit, not by how long the tool may run: the time limit changes nothing.
//   suite_output_memory [--benchmark_filter=...]
// Arguments of each case: the stream (0 stdout, 1 stderr) and the tool time
// limit in seconds (NATIVE_ZORL_TOOL_TIMEOUT).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Bytes the files below `root` take on disk right now; files come and go.
std::uintmax_t disk_use(const fs::path& root) {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (entry->is_regular_file(ignored)) {
            const auto size = entry->file_size(ignored);
            bytes += ignored ? 0 : size;
        }
    }
    return bytes;
}

void whole_suite_against_a_looping_printer(benchmark::State& state) {
    const bool on_stderr = state.range(0) != 0;
    const std::string seconds = std::to_string(state.range(1));
    std::string scratch_template = (fs::temp_directory_path() / "suite_output_memory.XXXXXX").string();
    const fs::path scratch = mkdtemp(scratch_template.data());
    const fs::path temporary = scratch / "tmp";
    fs::create_directory(temporary);
    const fs::path tool = scratch / "printer";
    std::ofstream(tool) << "#!/bin/sh\nexec yes aaaa" << (on_stderr ? " >&2\n" : "\n");
    fs::permissions(tool, fs::perms::owner_all);
    const fs::path report = scratch / "report.xml";

    std::vector<std::string> variables = {"TOOLCHAIN_BOOTSTRAP=1", "NATIVE_ZORL_TOOL=" + tool.string(),
                                          "NATIVE_ZORL_TOOL_TIMEOUT=" + seconds, "TMPDIR=" + temporary.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("TMPDIR=") && !text.starts_with("NATIVE_ZORL_") && !text.starts_with("TEST_")) {
            variables.emplace_back(text);
        }
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {SUITE, "-Z", "unstable-options", "--format", "junit", "--test-threads", "4"};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    long peak_kib = 0;
    std::uintmax_t peak_disk = 0;
    int status = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        if (posix_spawn(&pid, SUITE, &actions, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("cannot start the suite");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        rusage usage{};
        for (;;) {
            const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
            if (ended == pid) {
                break;
            }
            peak_disk = std::max(peak_disk, disk_use(temporary));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 101) {
        state.SkipWithError("the suite did not end with exit status 101 (every test failed)");
    }
    state.counters["peak_memory_MB"] = static_cast<double>(peak_kib) * 1024 / 1e6;
    state.counters["report_MiB"] = static_cast<double>(fs::file_size(report)) / (1 << 20);
    state.counters["peak_disk_MiB"] = static_cast<double>(peak_disk) / (1 << 20);
    fs::remove_all(scratch);
}
BENCHMARK(whole_suite_against_a_looping_printer)
    ->ArgNames({"stderr", "timeout_s"})
    ->Args({0, 2})
    ->Args({0, 6})
    ->Args({1, 2})
    ->Args({1, 6})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
