// The suite's process entry: hands the command line and the tests to the runner.
#include <optional>
#include <utility>

#include "platform/arguments.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "runner/runner.hpp"
#include "runner/running/failure.hpp"
#include "suite/registry.hpp"
#include "suite/session.hpp"
#include "suite/settings.hpp"

int main(int argc, char** argv) {
    // First, before any thread starts: an interrupted run kills its tools and removes its homes.
    try {
        platform::on_interrupt(suite::abandon_running_tests);
    } catch (const platform::IoError& error) {
        runner::fatal_stop("failed to take over interrupts: " + error.description(), runner::source_position());
    }
    // Whatever a tool starts stays where its run can kill it, even once detached.
    platform::keep_descendants();
    std::vector<std::string> args;
    for (auto& arg : platform::process_arguments(argc, argv)) {
        if (!arg) {
            runner::fatal_stop("a command-line argument is not valid Unicode text", runner::source_position());
        }
        args.push_back(std::move(*arg));
    }
    // Never destroyed: an interrupt may reach it until the process is gone.
    // Until it is installed, an interrupt has nothing to clean up.
    suite::install_session(*new suite::Session);
    runner::RunSession run;
    run.abandon_tests = suite::abandon_running_tests;
    run.naming.suite_name = "native_zorl";
    // The test records name their source from the suite's folder.
    run.naming.source_directory = "suite";
    run.naming.source_root_variable = "NATIVE_ZORL_SOURCE_ROOT";
    run.naming.html_page_variable = "NATIVE_ZORL_HTML_REPORT";
    // Read when a run starts: a bad value must not get in the way of help or a listing.
    run.prepare_run = []() -> std::optional<runner::SetupRefusal> {
        if (auto error = suite::current_session().start_run(runner::process_environment)) {
            return runner::SetupRefusal{std::move(error->message), error->where};
        }
        return std::nullopt;
    };
    run.run_refused = []() noexcept { suite::current_session().refuse_run(); };
    run.describe_run = [] { return suite::current_session().run_description(); };
    run.test_files = [](std::string_view test) { return suite::current_session().kept_files(test); };
    // After the report: whatever the tools left running ends, even what their
    // runs could not tell was theirs; then the homes still being removed are
    // gone, and the kept homes move and are named.
    run.after_run = []() noexcept {
        platform::end_descendants();
        suite::current_session().homes().settle();
        suite::current_session().homes().report_kept();
    };
    return runner::test_main(args, suite::registry(), run);
}
