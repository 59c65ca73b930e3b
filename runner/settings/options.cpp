/*
 * Turns the argument list and the environment into a CommandLine in two passes. read_arguments
 * checks only the syntax against option_table and leaves counts, raw values and filters; process
 * then runs the steps in a fixed order over one shared Reading, each filling part of its
 * RunOptions or ending the reading with a refusal. read_gate has to come before the steps that
 * look at the unstable gate. A syntax error is reported even beside --help, while --help comes
 * before any complaint about an option's value. thread_count is a separate entry that settles the
 * number of threads from finished options.
 */
#include "runner/settings/options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "runner/console/report_formats.hpp"
#include "runner/settings/build_system_protocol.hpp"
#include "runner/settings/option_table.hpp"
#include "runner/text/unsigned_number.hpp"

namespace runner {

namespace {

using enum Option;

// One past the last row, so it can never be a real index; callers compare against it before they
// index the table.
constexpr std::size_t no_option = option_count;

std::size_t find_long(std::string_view name) {
    for (std::size_t i = 0; i < option_table.size(); ++i) {
        // The row of Z has an empty long name. Without the first test an argument such as "--=x",
        // whose name part is empty, would be taken for Z.
        if (!option_table[i].long_name.empty() && option_table[i].long_name == name) return i;
    }
    return no_option;
}

std::size_t find_short(std::string_view letter) {
    // The letter comes as a view because it may be a character of several bytes, which no short
    // name can equal.
    if (letter.size() != 1) return no_option;
    for (std::size_t i = 0; i < option_table.size(); ++i) {
        if (option_table[i].short_name == letter[0]) return i;
    }
    return no_option;
}

// The long name is preferred whichever spelling was typed: -q given twice is reported as 'quiet'.
// Z has no long name and is shown by its letter.
std::string display_name(const OptionSpec& entry) {
    return entry.long_name.empty() ? std::string(1, entry.short_name) : std::string(entry.long_name);
}

// Length of the character starting at `at`, so that an unknown character of a
// short group is reported whole; invalid UTF-8 counts one byte per character.
std::size_t character_length(std::string_view text, std::size_t at) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the
    // comparisons below.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF8) return 1;
    // The tests run from the highest lead byte down, so the first that fits gives the length: 0xC3
    // fails 0xF0 and 0xE0, passes 0xC0 and gives 2. ASCII and a stray continuation byte keep
    // length 1.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // A sequence cut off by the end of the text counts as one byte, which also keeps the loop
    // below within bounds.
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// What reading the arguments leaves: how often each option occurred and its values.
struct ReadArguments {
    // Counts are kept apart from values because a flag has an occurrence but no value, and because
    // the check for repeated options needs the number.
    std::array<std::size_t, option_count> count{};
    std::array<std::vector<std::string>, option_count> values;
    std::vector<std::string> filters;

    bool given(Option option) const { return count[row_of(option)] > 0; }
    // Call only for a given option that takes a value: record stores one value for each counted
    // occurrence of such an option, so front() exists. For a flag or an absent option the vector
    // is empty and front() is undefined.
    const std::string& value(Option option) const { return values[row_of(option)].front(); }
};

using ReadResult = std::variant<ReadArguments, OptionError>;

// Scans left to right and stops at the first malformed argument; repeated options are looked for
// only after the whole scan. The values themselves are not judged here.
ReadResult read_arguments(const std::vector<std::string>& args) {
    ReadArguments read;
    // Records one occurrence; a value option without an inline value takes
    // the next element, whatever it looks like.
    auto record = [&](std::size_t option, std::string_view written, std::optional<std::string> value,
                      std::size_t& next) -> std::optional<OptionError> {
        const OptionSpec& entry = option_table[option];
        if (entry.kind == OptionKind::Flag) {
            // An inline value counts even when it is empty, so "--list=" is refused just like
            // "--list=x".
            if (value) return OptionError{"Option '" + std::string(written) + "' does not take an argument"};
        } else if (!value) {
            if (next >= args.size()) return OptionError{"Argument to option '" + std::string(written) + "' missing"};
            // `next` is the caller's own position, so advancing it here keeps the main loop from
            // reading the value again as an argument: after "--skip --exact", "--exact" is a skip
            // filter and not an option.
            value = args[next++];
        }
        ++read.count[option];
        if (value) read.values[option].push_back(std::move(*value));
        return std::nullopt;
    };

    // The first element is the program name. With an empty list the loop is not entered and
    // nothing counts as given.
    std::size_t next = args.empty() ? 0 : 1;
    while (next < args.size()) {
        const std::string_view element = args[next++];
        // What follows "--" is a filter even if it starts with a dash, so "-- --list" filters by
        // the text "--list".
        if (element == "--") {
            while (next < args.size()) read.filters.push_back(args[next++]);
            break;
        }
        // An empty argument and a lone "-" are filters too. The size test comes first so that
        // element[0] and element[1] exist below.
        if (element.size() < 2 || element[0] != '-') {
            read.filters.emplace_back(element);
            continue;
        }
        if (element[1] == '-') {
            const std::string_view body = element.substr(2);
            const auto equals = body.find('=');
            // Only the first '=' separates: "--skip=a=b" has the name "skip" and the value "a=b".
            // Without '=' the position is npos and substr takes the whole body.
            const std::string_view name = body.substr(0, equals);
            std::optional<std::string> value;
            if (equals != std::string_view::npos) value = std::string(body.substr(equals + 1));
            // A name of one letter after two dashes is looked up as a short name, so "--q" works
            // as -q and "--Z=unstable-options" as -Z.
            const std::size_t option = name.size() == 1 ? find_short(name) : find_long(name);
            if (option == no_option) return OptionError{"Unrecognized option: '" + std::string(name) + "'"};
            if (auto error = record(option, name, std::move(value), next)) return *error;
            continue;
        }
        // Walks a group of short options, as in "-qh". `at` is moved past the letter before the
        // lookup, so it then marks where an attached value would start.
        for (std::size_t at = 1; at < element.size();) {
            const std::size_t length = character_length(element, at);
            const std::string_view letter = element.substr(at, length);
            at += length;
            const std::size_t option = find_short(letter);
            if (option == no_option) return OptionError{"Unrecognized option: '" + std::string(letter) + "'"};
            std::optional<std::string> value;
            // The rest of the group is the option's value: "-Zunstable-options" gives Z the value
            // "unstable-options". When nothing is left, as in "-qZ", record takes the next
            // argument instead.
            if (option_table[option].kind != OptionKind::Flag && at < element.size()) {
                value = std::string(element.substr(at));
                at = element.size();
            }
            if (auto error = record(option, letter, std::move(value), next)) return *error;
        }
    }

    // Walking the table rather than the arguments makes the report independent of the typed order.
    // --no-capture and --nocapture have separate rows, so giving one of each is no repetition.
    for (std::size_t i = 0; i < option_table.size(); ++i) {
        if (option_table[i].kind != OptionKind::Repeatable && read.count[i] > 1) {
            return OptionError{"Option '" + display_name(option_table[i]) + "' given more than once"};
        }
    }
    return read;
}

// "pretty, terse, json or junit"
std::string format_names() {
    const auto formats = report_formats();
    std::string names;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // The separator is written before each name but the first; the last name gets " or ", so
        // two names read "a or b" with no comma.
        if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
        names += formats[i].name;
    }
    return names;
}

// Thresholds are compared with nanosecond durations: keep them representable as such.
std::chrono::milliseconds threshold_ms(std::uint64_t ms) {
    // duration_cast rounds down, so the limit itself still converts back to nanoseconds without
    // overflow. With a signed 64-bit nanosecond count it is 9223372036854 ms; larger settings are
    // lowered to it, not refused.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max());
    if (ms > static_cast<std::uint64_t>(limit.count())) return limit;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// One "WARN_TIME,CRITICAL_TIME" setting; unset keeps the defaults.
std::optional<FatalSetting> read_thresholds(const EnvironmentReader& env, const std::string& variable,
                                            TimeThresholds& thresholds) {
    const auto value = env(variable).text;
    if (!value) return std::nullopt;
    // Only the first comma splits: "500,2000" gives "500" and "2000", and any later comma stays in
    // the second part.
    const auto comma = value->find(',');
    if (comma == std::string::npos) {
        return FatalSetting{"Duration variable " + variable +
                            " expected to have 2 numbers separated by comma, but got " + *value};
    }
    const std::string_view text = *value;
    std::array<std::uint64_t, 2> numbers{};
    const std::array<std::string_view, 2> parts{text.substr(0, comma), text.substr(comma + 1)};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = unsigned_number(parts[i]);
        if (!number) {
            return FatalSetting{"Duration value in variable " + variable + " is expected to be a number, but got " +
                                std::string(parts[i])};
        }
        numbers[i] = *number;
    }
    // Equal times are allowed. The comparison uses the numbers as written, and since the limit in
    // threshold_ms keeps their order, warn cannot end up above critical.
    if (numbers[0] > numbers[1]) {
        return FatalSetting{"Test execution warn time should be less or equal to the critical time"};
    }
    // Assigned only once both numbers have passed, so a refused setting leaves `thresholds`
    // untouched.
    thresholds = TimeThresholds{threshold_ms(numbers[0]), threshold_ms(numbers[1])};
    return std::nullopt;
}

// The steps that turn what read_arguments read, with the environment settings,
// into RunOptions. Each step reads its options and variables and either fills
// its fields or refuses the command line; the first refusal ends the reading.
struct Reading {
    // Not const, because steps move the skip and filter lists out of it. The counts stay, so
    // given() remains valid in later steps, but those lists must not be read from here again.
    ReadArguments& read;
    const EnvironmentReader& env;
    bool unstable = false;  ///< the gate for the unstable options is open
    RunOptions options;
};

// A step's refusal of the command line: an OptionError or a FatalSetting.
using Refusal = std::optional<CommandLine>;
using Step = Refusal (*)(Reading&);

// The one gate for the unstable options, worded by what the option is: a
// flag, an option taking a value, or a format.
Refusal refuse_when_gate_closed(const Reading& reading, std::string_view name, std::string_view what) {
    if (reading.unstable) return std::nullopt;
    return OptionError{"The \"" + std::string(name) + "\" " + std::string(what) +
                       " is only accepted on the nightly compiler with -Z unstable-options"};
}

// An option that was not given is never refused. --shuffle behind a closed gate is called a
// "flag", --shuffle-seed an "option", by their kind in the table.
Refusal refuse_when_gate_closed(const Reading& reading, Option option) {
    const OptionSpec& spec = spec_of(option);
    if (!reading.read.given(option)) return std::nullopt;
    return refuse_when_gate_closed(reading, spec.long_name, spec.kind == OptionKind::Flag ? "flag" : "option");
}

// -Z opens the gate, only with TOOLCHAIN_BOOTSTRAP set (to anything).
Refusal read_gate(Reading& reading) {
    if (!reading.read.given(Z)) return std::nullopt;
    // Tested before the value, so without the variable any -Z gets this message. The variable
    // alone opens nothing, since the step returns early when -Z is absent.
    if (!reading.env("TOOLCHAIN_BOOTSTRAP").text) {
        return OptionError{"the option `Z` is only accepted on the nightly compiler"};
    }
    if (reading.read.value(Z) != "unstable-options") return OptionError{"Unrecognized option to `Z`"};
    reading.unstable = true;
    return std::nullopt;
}

Refusal read_unstable_flags(Reading& reading) {
    // The order of this list decides which flag is named when several are given with the gate
    // closed. ReportTime and EnsureTime are checked here for read_time_options, which does not
    // look at the gate itself and so has to run later.
    for (const Option flag : {ForceRunInProcess, ExcludeShouldPanic, FailFast, ReportTime, EnsureTime}) {
        if (auto refusal = refuse_when_gate_closed(reading, flag)) return refusal;
    }
    // ForceRunInProcess needs no setting: every test runs in this process anyway.
    reading.options.exclude_should_panic = reading.read.given(ExcludeShouldPanic);
    reading.options.fail_fast = reading.read.given(FailFast);
    return std::nullopt;
}

Refusal read_time_options(Reading& reading) {
    // The threshold variables are read only when one of the two options is given, so a malformed
    // TEST_TIME_UNIT does not stop a run that shows no times.
    if (!reading.read.given(ReportTime) && !reading.read.given(EnsureTime)) return std::nullopt;
    TimeOptions time;
    time.enforce = reading.read.given(EnsureTime);
    if (auto fatal = read_thresholds(reading.env, "TEST_TIME_UNIT", time.unit)) return *fatal;
    if (auto fatal = read_thresholds(reading.env, "TEST_TIME_INTEGRATION", time.integration)) return *fatal;
    if (auto fatal = read_thresholds(reading.env, "TEST_TIME_DOCTEST", time.doc_example)) return *fatal;
    // Stored last, after all three variables were accepted. With --report-time alone the value is
    // set with `enforce` false.
    reading.options.time = time;
    return std::nullopt;
}

// TEST_SHUFFLE counts only behind the open gate.
Refusal read_shuffle(Reading& reading) {
    if (auto refusal = refuse_when_gate_closed(reading, Shuffle)) return refusal;
    reading.options.shuffle = reading.read.given(Shuffle);
    if (reading.unstable && !reading.options.shuffle) {
        const auto value = reading.env("TEST_SHUFFLE").text;
        // Any value but "0" turns shuffling on, the empty one included; an unset variable leaves
        // it off.
        reading.options.shuffle = value && *value != "0";
    }
    return std::nullopt;
}

// TEST_SHUFFLE_SEED counts only behind the open gate.
Refusal read_shuffle_seed(Reading& reading) {
    // A seed on the command line keeps TEST_SHUFFLE_SEED from being read at all, even a malformed
    // one. The step sets only the seed and leaves `shuffle` as read_shuffle decided.
    if (reading.read.given(ShuffleSeed)) {
        if (auto refusal = refuse_when_gate_closed(reading, ShuffleSeed)) return refusal;
        const auto parsed = read_unsigned(reading.read.value(ShuffleSeed));
        if (const auto* error = std::get_if<NumberError>(&parsed)) {
            return OptionError{"argument for --shuffle-seed must be a number (error: " +
                               std::string(number_error_text(*error)) + ")"};
        }
        reading.options.shuffle_seed = std::get<std::uint64_t>(parsed);
    } else if (reading.unstable) {
        if (const auto value = reading.env("TEST_SHUFFLE_SEED").text) {
            reading.options.shuffle_seed = unsigned_number(*value);
            if (!reading.options.shuffle_seed) {
                return FatalSetting{"TEST_SHUFFLE_SEED is `" + *value + "`, should be a number."};
            }
        }
    }
    return std::nullopt;
}

Refusal read_plain_settings(Reading& reading) {
    const ReadArguments& read = reading.read;
    RunOptions& options = reading.options;
    options.exact = read.given(Exact);
    options.list_only = read.given(List);
    options.skip = std::move(reading.read.values[row_of(Skip)]);
    options.run_benchmarks = read.given(Bench);
    // --bench alone turns the tests off, --bench with --test runs both, and without --bench the
    // tests run whether or not --test is given.
    options.run_tests = !read.given(Bench) || read.given(Test);
    if (read.given(Logfile)) options.logfile = read.value(Logfile);
    return std::nullopt;
}

Refusal read_ignored_mode(Reading& reading) {
    const ReadArguments& read = reading.read;
    if (read.given(IncludeIgnored) && read.given(Ignored)) {
        return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
    }
    if (read.given(IncludeIgnored)) reading.options.ignored_mode = IgnoredMode::Include;
    if (read.given(Ignored)) reading.options.ignored_mode = IgnoredMode::Only;
    return std::nullopt;
}

// The filters, and capture: off by option, else by TEST_NOCAPTURE.
Refusal read_filters_and_capture(Reading& reading) {
    reading.options.filters = std::move(reading.read.filters);
    if (reading.read.given(NoCapture) || reading.read.given(NoCaptureAlias)) {
        reading.options.capture = false;
    } else {
        const auto value = reading.env("TEST_NOCAPTURE").text;
        // Capture stays on when the variable is unset or "0"; any other value, even an empty one,
        // turns it off. This variable needs no open gate.
        reading.options.capture = !value || *value == "0";
    }
    return std::nullopt;
}

Refusal read_test_threads(Reading& reading) {
    if (!reading.read.given(TestThreads)) return std::nullopt;
    const auto parsed = read_unsigned(reading.read.value(TestThreads));
    auto not_a_count = [](NumberError error) {
        return OptionError{"argument for --test-threads must be a number > 0 (error: " +
                           std::string(number_error_text(error)) + ")"};
    };
    if (const auto* error = std::get_if<NumberError>(&parsed)) return not_a_count(*error);
    const auto threads = std::get<std::uint64_t>(parsed);
    if (threads == 0) return OptionError{"argument for --test-threads must not be 0"};
    // Matters where size_t is narrower than 64 bits: with 32 bits, 4294967296 would be cast to 0,
    // the count refused just above.
    if (threads > std::numeric_limits<std::size_t>::max()) return not_a_count(NumberError::TooLarge);
    reading.options.test_threads = static_cast<std::size_t>(threads);
    return std::nullopt;
}

Refusal read_colour(Reading& reading) {
    if (!reading.read.given(Color)) return std::nullopt;
    const std::string& colour = reading.read.value(Color);
    if (colour == "auto") reading.options.colour = ColourChoice::Auto;
    else if (colour == "always") reading.options.colour = ColourChoice::Always;
    else if (colour == "never") reading.options.colour = ColourChoice::Never;
    else return OptionError{"argument for --color must be auto, always, or never (was " + colour + ")"};
    return std::nullopt;
}

// --format wins over -q; the unstable formats need the open gate.
Refusal read_format(Reading& reading) {
    // -q is looked at only when --format is absent, so the two together are no error.
    if (!reading.read.given(Format)) {
        if (reading.read.given(Quiet)) reading.options.format = "terse";
        return std::nullopt;
    }
    const std::string& name = reading.read.value(Format);
    const ReportFormatEntry* format = find_report_format(name);
    if (format == nullptr) {
        return OptionError{"argument for --format must be " + format_names() + " (was " + name + ")"};
    }
    if (format->unstable) {
        if (auto refusal = refuse_when_gate_closed(reading, name, "format")) return refusal;
    }
    reading.options.format = format->name;
    return std::nullopt;
}

Refusal read_show_output(Reading& reading) {
    reading.options.show_output = reading.read.given(ShowOutput);
    return std::nullopt;
}

// In the order the command line is checked: the first refusal is reported.
constexpr Step steps[] = {
    read_gate,           read_unstable_flags, read_time_options,        read_shuffle,      read_shuffle_seed,
    read_plain_settings, read_ignored_mode,   read_filters_and_capture, read_test_threads, read_colour,
    read_format,         read_show_output,
};

// The settings from what read_arguments read and from the environment.
CommandLine process(ReadArguments read, const EnvironmentReader& env) {
    // Returned before any step runs, so "--help --color=blue" shows the help instead of refusing
    // the colour.
    if (read.given(Help)) return ShowHelp{};
    // Reading refers to the parameter `read`, which lives until process returns; the gate starts
    // closed.
    Reading reading{read, env, false, RunOptions{}};
    for (const Step step : steps) {
        if (auto refusal = step(reading)) return std::move(*refusal);
    }
    return ParsedOptions{std::move(reading.options), read.given(Logfile)};
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args, const EnvironmentReader& env) {
    auto read = read_arguments(args);
    if (auto* error = std::get_if<OptionError>(&read)) return std::move(*error);
    // A reference into the variant, so the filter added below is part of what process receives. It
    // joins the typed filters at the end of the list and does not replace them.
    auto& arguments = std::get<ReadArguments>(read);
    // A build system's test filter is one more filter argument.
    if (auto filter = bridged_test_filter(env)) arguments.filters.push_back(std::move(*filter));
    return process(std::move(arguments), env);
}

std::variant<std::size_t, FatalSetting> thread_count(const RunOptions& options, const EnvironmentReader& env,
                                                      std::size_t processors) {
    // Needs no check for 0 when the options come from read_command_line, since read_test_threads
    // refuses it. TEST_THREADS is then not read, so a bad value there does no harm.
    if (options.test_threads) return *options.test_threads;
    if (const auto value = env("TEST_THREADS").text) {
        const auto number = unsigned_number(*value);
        if (!number || *number == 0 || *number > std::numeric_limits<std::size_t>::max()) {
            return FatalSetting{"TEST_THREADS is `" + *value + "`, should be a positive integer."};
        }
        return static_cast<std::size_t>(*number);
    }
    return processors == 0 ? std::size_t{1} : processors;
}

}  // namespace runner
