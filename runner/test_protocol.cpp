/*
 * Carries out the file and variable side of a build system's test protocol. `read_run_protocol`
 * gathers the settings, `mark_run_started` turns the paths into files and open handles before
 * tests run, and `mark_run_ended` takes the premature-exit file away again. A process that dies
 * between the last two leaves that file behind, which is the signal. Setup errors come back as a
 * `FatalSetting` naming the variable, while the two noexcept functions swallow file errors.
 */
#include "test_protocol.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/output_file.hpp"
#include "platform/path_text.hpp"

namespace runner {

namespace {

FatalSetting unwritable(std::string_view variable, const std::string& path, const platform::IoError& error) {
    return FatalSetting{std::string(variable) + " is `" + path + "`, should be a file that can be written (" +
                        error.description() + ")."};
}

// The files made so far, removed again unless the run goes ahead.
class MadeFiles {
public:
    MadeFiles() = default;
    // A copy would remove the same files a second time, or remove them after the original was told
    // to keep them.
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    // Runs on each early return of `mark_run_started`. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    ~MadeFiles() {
        for (const auto& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(platform::path_from_utf8(path), ignored);
        }
    }

    // Existence has to be asked before the open, which may itself create the file. The path is
    // recorded only once the open has succeeded, and a path named by two variables is recorded
    // once, since the second open finds it there.
    std::unique_ptr<platform::OutputFile> open(const std::string& path, platform::OutputFile::Creation creation) {
        std::error_code error;
        const bool existed = std::filesystem::exists(platform::path_from_utf8(path), error);
        auto file = std::make_unique<platform::OutputFile>(path, creation);
        if (!existed) {
            made_.push_back(path);
        }
        return file;
    }
    // Forgets the paths, which leaves the destructor nothing to remove.
    void keep() noexcept { made_.clear(); }

private:
    std::vector<std::string> made_;
};

}  // namespace

std::variant<RunProtocol, FatalSetting> read_run_protocol(const EnvironmentReader& env) {
    RunProtocol protocol;
    // The shard comes first because it is the only setting here that can be refused; the others
    // are taken as text.
    auto shard = read_shard(env);
    if (auto* fatal = std::get_if<FatalSetting>(&shard)) {
        return std::move(*fatal);
    }
    protocol.shard = std::get<std::optional<Shard>>(shard);
    protocol.shard_status_file = non_empty_text(env, "TEST_SHARD_STATUS_FILE");
    protocol.xml_output_file = non_empty_text(env, "XML_OUTPUT_FILE");
    protocol.premature_exit_file = non_empty_text(env, "TEST_PREMATURE_EXIT_FILE");
    // Bazel sets it to 1 for --test_runner_fail_fast; 0 says no, as unset does.
    const auto fail_fast = non_empty_text(env, "TESTBRIDGE_TEST_RUNNER_FAIL_FAST");
    // A non-empty value other than exactly "0" turns it on, so "1" and "yes" act alike.
    protocol.fail_fast = fail_fast && *fail_fast != "0";
    return protocol;
}

std::optional<std::string> bridged_test_filter(const EnvironmentReader& env) {
    return non_empty_text(env, "TESTBRIDGE_TEST_ONLY");
}

// Works in two passes over one table. The first proves that each file can be opened and creates
// the absent ones; the second opens those whose handle the run needs, with their real creation
// mode. A failure in either pass removes what the first one created.
std::variant<StartedRun, FatalSetting> mark_run_started(const RunProtocol& protocol, const CiReports& reports) {
    struct File {
        std::string_view variable;
        const std::optional<std::string>& path;
        std::unique_ptr<platform::OutputFile>* opened;  // null for a file only made
        platform::OutputFile::Creation creation = platform::OutputFile::Creation::Replace;
    };
    StartedRun started;
    // `opened` points into `started`, so the second pass stores its handles straight into the
    // result. The order of the rows decides which variable is named when several files are
    // unwritable.
    const File files[] = {
        {"TEST_PREMATURE_EXIT_FILE", protocol.premature_exit_file, nullptr},
        {"TEST_SHARD_STATUS_FILE", protocol.shard_status_file, nullptr},
        {"XML_OUTPUT_FILE", protocol.xml_output_file, &started.xml_output},
        {reports.html_page_variable, reports.html_page, &started.html_page},
        {"GITHUB_STEP_SUMMARY", reports.step_summary, &started.step_summary, platform::OutputFile::Creation::Append},
    };
    // Every file is first opened without emptying it, so that a report left
    // by an earlier run stays as it was when a later file refuses this one.
    MadeFiles made;
    for (const auto& file : files) {
        if (file.path) {
            try {
                // The returned handle is dropped at once, closing the file; only its existence and
                // the proof of access are wanted here.
                made.open(*file.path, platform::OutputFile::Creation::Append);
            } catch (const platform::IoError& error) {
                return unwritable(file.variable, *file.path, error);
            }
        }
    }
    for (const auto& file : files) {
        // Rows without a handle are finished after the first pass, so an existing status or
        // premature-exit file keeps its contents.
        if (file.path && file.opened != nullptr) {
            try {
                *file.opened = std::make_unique<platform::OutputFile>(*file.path, file.creation);
            } catch (const platform::IoError& error) {
                return unwritable(file.variable, *file.path, error);
            }
        }
    }
    // Must come after the last step that can refuse the run, or files created for a refused run
    // would stay.
    made.keep();
    return started;
}

// Catches everything because an exception leaving a noexcept function would end the process.
void note_infrastructure_failure(const EnvironmentReader& env, std::string_view reason) noexcept {
    try {
        if (const auto path = non_empty_text(env, "TEST_INFRASTRUCTURE_FAILURE_FILE")) {
            platform::OutputFile file(*path);
            file.write(std::string(reason) + "\n");
        }
    } catch (...) {
        // The refusal itself is reported on standard error all the same.
    }
}

void mark_run_ended(const RunProtocol& protocol) noexcept {
    if (protocol.premature_exit_file) {
        // A file that is already gone is no error for `remove`, and other failures are ignored.
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(*protocol.premature_exit_file), ignored);
    }
}

}  // namespace runner
