#include "test_protocol.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/output_file.hpp"
#include "platform/path_text.hpp"

namespace runner {

namespace {

std::optional<std::string> non_empty(const EnvironmentReader& env, const std::string& name) {
    auto value = env(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

FatalSetting unwritable(const char* variable, const std::string& path, const platform::IoError& error) {
    return FatalSetting{std::string(variable) + " is `" + path + "`, should be a file that can be written (" +
                        error.description() + ")."};
}

// The files made so far, removed again unless the run goes ahead.
class MadeFiles {
public:
    MadeFiles() = default;
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    ~MadeFiles() {
        for (const auto& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(platform::path_from_utf8(path), ignored);
        }
    }

    std::unique_ptr<platform::OutputFile> open(const std::string& path) {
        std::error_code error;
        const bool existed = std::filesystem::exists(platform::path_from_utf8(path), error);
        auto file = std::make_unique<platform::OutputFile>(path);
        if (!existed) {
            made_.push_back(path);
        }
        return file;
    }
    void keep() noexcept { made_.clear(); }

private:
    std::vector<std::string> made_;
};

}  // namespace

std::variant<RunProtocol, FatalSetting> read_run_protocol(const EnvironmentReader& env) {
    RunProtocol protocol;
    auto shard = read_shard(env);
    if (auto* fatal = std::get_if<FatalSetting>(&shard)) {
        return std::move(*fatal);
    }
    protocol.shard = std::get<std::optional<Shard>>(shard);
    protocol.shard_status_file = non_empty(env, "TEST_SHARD_STATUS_FILE");
    protocol.xml_output_file = non_empty(env, "XML_OUTPUT_FILE");
    protocol.premature_exit_file = non_empty(env, "TEST_PREMATURE_EXIT_FILE");
    return protocol;
}

std::optional<std::string> bridged_test_filter(const EnvironmentReader& env) {
    return non_empty(env, "TESTBRIDGE_TEST_ONLY");
}

std::variant<StartedRun, FatalSetting> mark_run_started(const RunProtocol& protocol) {
    struct File {
        const char* variable;
        const std::optional<std::string>& path;
    };
    const File markers[] = {{"TEST_PREMATURE_EXIT_FILE", protocol.premature_exit_file},
                            {"TEST_SHARD_STATUS_FILE", protocol.shard_status_file}};
    MadeFiles made;
    StartedRun started;
    for (const auto& marker : markers) {
        if (marker.path) {
            try {
                made.open(*marker.path);
            } catch (const platform::IoError& error) {
                return unwritable(marker.variable, *marker.path, error);
            }
        }
    }
    if (protocol.xml_output_file) {
        try {
            started.xml_output = made.open(*protocol.xml_output_file);
        } catch (const platform::IoError& error) {
            return unwritable("XML_OUTPUT_FILE", *protocol.xml_output_file, error);
        }
    }
    made.keep();
    return started;
}

void mark_run_ended(const RunProtocol& protocol) noexcept {
    if (protocol.premature_exit_file) {
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(*protocol.premature_exit_file), ignored);
    }
}

}  // namespace runner
