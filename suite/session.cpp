/*
 * Keeps the state of one suite run and the plain functions that reach it through one atomic
 * pointer. start_run turns the environment into settings, makes the outputs folder when one is
 * named and passes the keep rule to the home registry; refuse_run takes that folder away again.
 * install_session publishes the session, and from then on tests, the exit handler and the
 * interrupt path find it through the pointer.
 */
#include "suite/session.hpp"

#include <cstdlib>
#include <utility>

#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "runner/running/running_test.hpp"
#include "suite/built_in_tool.hpp"

namespace suite {

namespace {
// See install_session: the one pointer the handlers must reach.
std::atomic<Session*> installed{nullptr};
}  // namespace

std::optional<SettingError> Session::start_run(const EnvironmentReader& environment) {
    auto read = read_settings(environment);
    if (auto* error = std::get_if<SettingError>(&read)) {
        return std::move(*error);
    }
    settings_ = std::get<Settings>(std::move(read));
    if (settings_.directories.outputs) {
        auto made = make_outputs_directory(settings_.directories);
        if (auto* message = std::get_if<std::string>(&made)) {
            return SettingError{std::move(*message), runner::source_position()};
        }
        made_outputs_ = std::get<MadeDirectory>(std::move(made)).topmost;
    }
    // The registry is set up after the last early return, so a refused run leaves it as it was.
    homes_.keep(settings_.keep_homes);
    homes_.move_kept_to(settings_.directories.outputs);
    return std::nullopt;
}

void Session::refuse_run() noexcept {
    if (made_outputs_) {
        remove_made_directory(*made_outputs_, *settings_.directories.outputs);
        // Cleared so that a second call removes nothing.
        made_outputs_.reset();
    }
}

// The view points into the settings when a tool is set there, so it must not outlive them.
std::string_view Session::tool_path() const noexcept {
    return settings_.tool ? std::string_view(*settings_.tool) : built_in_tool_path();
}

std::vector<runner::RunProperty> Session::kept_files(std::string_view test) {
    std::vector<runner::RunProperty> files;
    for (const std::string& home : homes_.kept_homes_of(test)) {
        const auto replay = platform::path_from_utf8(home) / "replay";
        for (const char* name : {"index.html", "replay.sh", "replay.cmd"}) {
            // The loop variable is a plain pointer; the string_view makes this compare text, not
            // addresses.
            files.push_back({name == std::string_view("index.html") ? "the kept home's page" : name,
                             platform::utf8_from_path(replay / name), {}});
        }
    }
    return files;
}

std::vector<runner::RunProperty> Session::run_description() const {
    return {{"tool", std::string(tool_path()), {}}, {"suite version", NATIVE_ZORL_VERSION, {}}};
}

namespace {
// Homes removed on threads of their own go before a process that ends
// normally does, whether or not a run ended it (a program that makes homes
// in-process, say).
void settle_homes() noexcept {
    if (Session* const session = installed.load()) {
        session->homes().settle();
    }
}
}  // namespace

void install_session(Session& session) noexcept {
    installed = &session;
    // A local static registers the exit handler once, however many sessions are installed; the
    // handler reads the pointer at exit and so settles the last one.
    static const bool settled_at_exit = std::atexit(settle_homes) == 0;
    (void)settled_at_exit;
}

// Dereferences with no null test, so it may be called only after install_session.
Session& current_session() noexcept { return *installed.load(); }

std::string_view running_test_name() noexcept {
    const runner::TestRecord* test = runner::current_test();
    return test != nullptr ? std::string_view(test->name) : std::string_view("main");
}

void abandon_running_tests() noexcept {
    if (Session* const session = installed.load()) {
        session->homes().abandon(platform::kill_live_children);
    }
}

}  // namespace suite
