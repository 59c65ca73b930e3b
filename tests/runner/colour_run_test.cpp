// The colour decision, and coloured reports of whole runs of the demo suite.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "clean_run.hpp"
#include "colour_fixture.hpp"
#include "runner/colour/colour.hpp"

namespace {

using namespace colour_test;
using runner::ColourChoice;

// Never and Always settle the matter alone. Auto asks for both capture and a terminal, so lacking
// either one turns colour off.
TEST(ColourDecision, SettingCaptureAndTerminal) {
    struct Case {
        ColourChoice choice;
        bool capture;
        bool terminal;
        bool expected;
    };
    const Case cases[] = {
        {ColourChoice::Never, true, true, false},   {ColourChoice::Always, false, false, true},
        {ColourChoice::Auto, true, true, true},     {ColourChoice::Auto, true, false, false},
        {ColourChoice::Auto, false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::colour_enabled(c.choice, c.capture, c.terminal), c.expected)
            << static_cast<int>(c.choice) << c.capture << c.terminal;
    }
}

// The escape sequences go through the output the device is given, in order
// with the word between them, never around it to standard output.
TEST(ColourDevice, TerminalSequencesGoThroughTheOutput) {
    // Keeps each write as a separate element, so the test sees the order of the pieces and where
    // one ends, which a joined string would hide.
    struct PiecesOutput final : runner::ReportOutput {
        std::vector<std::string> pieces;
        void write(std::string_view bytes) override { pieces.emplace_back(bytes); }
        void write_coloured(std::string_view word, runner::Colour) override { pieces.emplace_back(word); }
    };
    ScratchDirectory dir;
    // The search expects a description in a directory named after its first letter, here x/xterm.
    write_file(dir.path() / "x" / "xterm",
               compiled_description("xterm|test terminal", 8,
                                    {{sgr0, "\x1b(B\x1b[m"}, {setaf, "\x1b[3%p1%dm"}, {setab, "\x1b[4%p1%dm"}}));
    const auto device = runner::make_colour_device(environment({{"TERMINFO", dir.str()}, {"TERM", "xterm"}}));
    ASSERT_NE(device, nullptr);
    PiecesOutput out;
    // Red is colour 1, so setaf expands to "\x1b[31m". The reset is the description's own sgr0,
    // not a built-in sequence.
    device->set(runner::Colour::Red, out);
    out.write("FAILED");
    device->reset(out);
    EXPECT_EQ(out.pieces, (std::vector<std::string>{"\x1b[31m", "FAILED", "\x1b(B\x1b[m"}));
}

// Replaces what differs from run to run, the thread number and the elapsed time, by the fixed
// words that report() contains. Everything else must match byte for byte.
std::string normalised(std::string text) {
    text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
    text = std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
    return text;
}

// The whole report of a_passes and c_fails, each coloured word between `on`
// sequences and `off`.
std::string report(const std::string& green, const std::string& red, const std::string& off) {
    // The word and its two sequences are joined without a space, so passing three empty strings
    // yields the plain report. The suite has 16 tests, of which two are chosen, hence 14 filtered
    // out.
    return "\nrunning 2 tests\n"
           "test a_passes ... " + green + "ok" + off + "\n"
           "test c_fails ... " + red + "FAILED" + off + "\n"
           "\nfailures:\n\n"
           "---- c_fails stdout ----\n"
           "before the failure\n"
           "\nthread 'c_fails' (TID) panicked at demo\\demo_suite.cpp:10:5:\n"
           "the check failed\n  left: 1\n right: 0\n"
           "note: run with `BACKTRACE=1` environment variable to display a backtrace\n"
           "\n"
           "\nfailures:\n"
           "    c_fails\n"
           "\ntest result: " + red + "FAILED" + off +
           ". 1 passed; 1 failed; 0 ignored; 0 measured; 14 filtered out; finished in X.XXs\n\n";
}

// Runs the demo suite as a separate process against descriptions made here, so the result does not
// hang on which terminals the machine has installed.
TEST(ColouredRun, WholeReportsUnderEachSetting) {
    ScratchDirectory dir;
    write_file(dir.path() / "x" / "xterm",
               compiled_description("xterm|test terminal", 8,
                                    {{sgr0, "\x1b(B\x1b[m"}, {setaf, "\x1b[3%p1%dm"}, {setab, "\x1b[4%p1%dm"}}));
    write_file(dir.path() / "f" / "fgonly",
               compiled_description("fgonly|foreground only", 8, {{sgr0, "\x1b[m"}, {setaf, "\x1b[3%p1%dm"}}));
    const std::string plain = report("", "", "");
    struct Case {
        const char* what;
        const char* colour;
        std::optional<std::string> term;
        std::optional<std::string> msyscon;
        std::string expected;
    };
    // The reset tells which description was used: "\x1b(B\x1b[m" comes from the xterm file written
    // above, "\x1b[0m" from the built-in one. The built-in one needs both a TERM and MSYSCON
    // naming mintty; with TERM missing, the report stays plain even under always.
    const Case cases[] = {
        {"always", "always", "xterm", std::nullopt, report("\x1b[32m", "\x1b[31m", "\x1b(B\x1b[m")},
        {"auto into a pipe", "auto", "xterm", std::nullopt, plain},
        {"never", "never", "xterm", std::nullopt, plain},
        {"setaf without setab: resets only", "always", "fgonly", std::nullopt, report("", "", "\x1b[m")},
        {"no description and no console", "always", "nosuch", std::nullopt, plain},
        {"no TERM", "always", std::nullopt, "mintty.exe", plain},
        {"built-in description under mintty", "always", "nosuch", "mintty.exe",
         report("\x1b[32m", "\x1b[31m", "\x1b[0m")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One test thread keeps the two result lines in a fixed order.
        const auto run = runner_test::run_clean(
            DEMO_SUITE, {"--color", c.colour, "--exact", "a_passes", "c_fails", "--test-threads", "1"},
            {{"TERMINFO", dir.str()}, {"TERMINFO_DIRS", dir.str()}, {"TERM", c.term}, {"MSYSCON", c.msyscon}});
        EXPECT_EQ(normalised(run.out), c.expected);
        EXPECT_EQ(run.err, "");
        // c_fails fails in each of these runs, so the exit code is 101 whatever the colour
        // setting.
        EXPECT_EQ(run.exit_code, 101);
    }
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A real pseudo-terminal: with the default setting the report is coloured.
TEST(ColouredRun, AutoColourInAPseudoTerminal) {
    if (std::string(TMUX_PROGRAM).empty()) GTEST_SKIP() << "tmux is not installed";
    ScratchDirectory dir;
    // A socket of its own gives the test a separate tmux server, so kill-server below cannot touch
    // sessions the user has open. The empty configuration file keeps personal settings out.
    const std::string socket = (dir.path() / "tmux.socket").string();
    // Only builds the process description; the callers decide how to run it and may add a time
    // limit first.
    const auto tmux = [&socket](std::vector<std::string> arguments) {
        platform::ProcessSpec spec;
        spec.program = TMUX_PROGRAM;
        spec.arguments = {"-S", socket, "-f", "/dev/null"};
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
        spec.environment = {{"TERM", "xterm"}, {"TMUX", std::nullopt}};
        return spec;
    };
    // Stops the server on every way out, including the early returns of the ASSERT macros. It is
    // declared after the scratch directory and therefore destroyed before it, so the socket still
    // exists when kill-server needs it.
    struct Server {
        std::function<void()> stop;
        ~Server() { stop(); }
    } server{[&] {
        // This runs inside a destructor, where an escaping exception would end the whole test
        // program.
        try {
            platform::run_process(tmux({"kill-server"}));
        } catch (const platform::IoError&) {
        }
    }};

    // The pane stays open (reading) after the run so that it can be captured.
    const std::string command = quoted(DEMO_SUITE) + " --exact a_passes --test-threads 1; " + quoted(TMUX_PROGRAM) +
                                " -S " + quoted(socket) + " wait-for -S finished; read never";
    // With -d the command returns as soon as the session exists, not when the suite is done, so
    // the wait below is needed before the screen is read.
    const auto started = platform::run_process(tmux({"new-session", "-d", "-x", "150", "-y", "40", command}));
    ASSERT_EQ(started.exit_code, 0) << started.err;
    auto wait_for_finished = tmux({"wait-for", "finished"});
    // Without a limit, a suite that hangs would block this test for good, since the signal would
    // not arrive.
    wait_for_finished.time_limit = std::chrono::seconds(30);
    ASSERT_FALSE(platform::BackgroundProcess::start(wait_for_finished).wait().timed_out)
        << "the run in tmux did not finish";

    const auto screen = platform::run_process(tmux({"capture-pane", "-e", "-p"})).out;
    // -e makes tmux put colour sequences into the captured text. They are its own rendering of the
    // screen, so the search stops at the word and does not look for the reset bytes the suite
    // wrote.
    EXPECT_NE(screen.find("test a_passes ... \x1b[32mok"), std::string::npos) << screen;
    EXPECT_NE(screen.find("test result: \x1b[32mok"), std::string::npos) << screen;
}

}  // namespace
