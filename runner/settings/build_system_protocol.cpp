#include "runner/settings/build_system_protocol.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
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

// The files a refused run made, removed again. A file made where no name
// stood is removed by its name, which only this run gave it; one made through
// a link the user left to a file not there yet is removed where the link led,
// and the link stays as it was.
class MadeFiles {
public:
    MadeFiles() = default;
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    ~MadeFiles() {
        for (const auto& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    void note(const std::string& path) {
        auto name = platform::path_from_utf8(path);
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) {
            // Now that the file is there, the link resolves to it.
            name = std::filesystem::canonical(name, error);
        }
        if (!error) {
            made_.push_back(std::move(name));
        }
    }
    void keep() noexcept { made_.clear(); }

private:
    std::vector<std::filesystem::path> made_;
};

}  // namespace

std::variant<RunProtocol, FatalSetting> read_run_protocol(const EnvironmentReader& env) {
    RunProtocol protocol;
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
    protocol.fail_fast = fail_fast && *fail_fast != "0";
    return protocol;
}

std::optional<std::string> bridged_test_filter(const EnvironmentReader& env) {
    return non_empty_text(env, "TESTBRIDGE_TEST_ONLY");
}

std::variant<std::vector<std::unique_ptr<platform::OutputFile>>, FatalSetting> make_run_files(
    const RunProtocol& protocol, std::span<const ReportFile> reports) {
    using Creation = platform::OutputFile::Creation;
    struct File {
        std::string_view variable;
        const std::string& path;
        bool report;   // false for a file only made
        bool emptied;  // false for a report added to
    };
    std::vector<File> files;
    files.reserve(2 + reports.size());
    if (protocol.premature_exit_file) {
        files.push_back({"TEST_PREMATURE_EXIT_FILE", *protocol.premature_exit_file, false, false});
    }
    if (protocol.shard_status_file) {
        files.push_back({"TEST_SHARD_STATUS_FILE", *protocol.shard_status_file, false, false});
    }
    for (const ReportFile& report : reports) {
        files.push_back({report.variable, report.path, true, report.emptied});
    }
    const std::size_t count = files.size();
    std::vector<std::unique_ptr<platform::OutputFile>> open(count);

    // First every file that exists is opened as it is, nothing made and
    // nothing changed, so that a refusal here leaves every file as it was.
    std::vector<std::size_t> missing;
    for (std::size_t at = 0; at < count; ++at) {
        try {
            open[at] = std::make_unique<platform::OutputFile>(files[at].path, Creation::Existing);
        } catch (const platform::IoError& error) {
            if (error.kind() != platform::ErrorKind::NotFound) {
                return unwritable(files[at].variable, files[at].path, error);
            }
            missing.push_back(at);
        }
    }
    // Then the missing ones are made: first where no name stands, then
    // through a link the user left to a file not there yet, whose target a
    // refusal must find again. Each made file is removed again when a later
    // one refuses the run.
    std::stable_partition(missing.begin(), missing.end(), [&](std::size_t at) {
        std::error_code error;
        return !std::filesystem::is_symlink(
            std::filesystem::symlink_status(platform::path_from_utf8(files[at].path), error));
    });
    MadeFiles made;
    for (const std::size_t at : missing) {
        try {
            open[at] = std::make_unique<platform::OutputFile>(files[at].path, Creation::Append);
            made.note(files[at].path);
        } catch (const platform::IoError& error) {
            return unwritable(files[at].variable, files[at].path, error);
        }
    }
    // Only now, with every file open, is an existing report emptied: through
    // the file already open, never its name again.
    std::vector<std::unique_ptr<platform::OutputFile>> opened;
    opened.reserve(reports.size());
    for (std::size_t at = 0; at < count; ++at) {
        if (!files[at].report) {
            continue;
        }
        try {
            if (files[at].emptied) {
                open[at]->empty();
            }
        } catch (const platform::IoError& error) {
            return unwritable(files[at].variable, files[at].path, error);
        }
        opened.push_back(std::move(open[at]));
    }
    made.keep();
    return opened;
}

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
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(*protocol.premature_exit_file), ignored);
    }
}

}  // namespace runner
