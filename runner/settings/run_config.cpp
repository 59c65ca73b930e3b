/*
 * Settles a run's options and environment settings into one RunConfig, returning early with the
 * first FatalSetting from the thread count or the protocol.
 */
#include "runner/settings/run_config.hpp"

#include <utility>

namespace runner {

bool RunConfig::keeps_steps() const noexcept {
    return protocol.xml_output_file || reports.github_annotations || reports.html_page;
}

std::variant<RunConfig, FatalSetting> read_run_config(RunOptions options, const EnvironmentReader& env,
                                                      std::size_t processors, const RunNaming& naming) {
    // Has to read `options` before they are moved into the config below.
    const auto threads = thread_count(options, env, processors);
    if (const auto* fatal = std::get_if<FatalSetting>(&threads)) {
        return *fatal;
    }
    auto protocol = read_run_protocol(env);
    if (auto* fatal = std::get_if<FatalSetting>(&protocol)) {
        return std::move(*fatal);
    }
    RunConfig config{std::move(options), std::get<RunProtocol>(std::move(protocol)), read_ci_reports(env, naming),
                     // What colour/terminfo_search.cpp looks a terminal's description up by.
                     EnvironmentSnapshot(env, {"TERM", "TERMINFO", "TERMINFO_DIRS", "HOME", "MSYSCON"})};
    config.options.test_threads = std::get<std::size_t>(threads);
    // Either source can turn fail fast on and neither can turn it off: a --fail-fast on the
    // command line holds even when the protocol does not ask for it.
    config.options.fail_fast = config.options.fail_fast || config.protocol.fail_fast;
    return config;
}

}  // namespace runner
