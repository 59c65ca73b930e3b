#include "test_protocol.hpp"

#include <filesystem>
#include <system_error>

#include "platform/io_error.hpp"
#include "platform/output_file.hpp"

namespace runner {

namespace {

std::optional<std::string> non_empty(const EnvironmentReader& env, const std::string& name) {
    auto value = env(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<FatalSetting> create_empty_file(const char* variable, const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    try {
        platform::OutputFile file(*path);
    } catch (const platform::IoError& error) {
        return FatalSetting{std::string(variable) + " is `" + *path + "`, should be a file that can be written (" +
                            error.description() + ")."};
    }
    return std::nullopt;
}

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

std::optional<FatalSetting> mark_run_started(const RunProtocol& protocol) {
    if (auto fatal = create_empty_file("TEST_PREMATURE_EXIT_FILE", protocol.premature_exit_file)) {
        return fatal;
    }
    return create_empty_file("TEST_SHARD_STATUS_FILE", protocol.shard_status_file);
}

void mark_run_ended(const RunProtocol& protocol) noexcept {
    if (protocol.premature_exit_file) {
        std::error_code ignored;
        std::filesystem::remove(*protocol.premature_exit_file, ignored);
    }
}

}  // namespace runner
