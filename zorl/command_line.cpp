/*
 * Turns the argument list after the program name into a Request and holds the usage text.
 * parse_command_line picks a branch by the first word, checks the argument count before it indexes
 * further arguments, and passes ids through checked_id; "live" goes on to live_request, which does
 * the same for its subcommands. Nothing is carried out here and no state is kept between calls. A
 * rejected line leaves by exception, so a caller never receives a half-filled Request.
 */
#include "zorl/command_line.hpp"

#include "zorl/error.hpp"
#include "zorl/json.hpp"
#include "zorl/perch_id.hpp"

#include <algorithm>

namespace zorl {

namespace {

constexpr std::string_view usage = R"(Usage: zorl <command> ...
Commands:
  setup <id>                   register a perch
  list                         list the registered perches
  stop <id> | --all            remove one perch, or all of them
  deliver <target> [<sender>]  deliver standard input to a perch
  send <target>                deliver standard input from your own perch
  reply <target> [<own id>]    answer a perch that wrote to you
  poll <id> [--setup]          wait for one message and print it
  session-resume               name the perches to take up again
  cleanup-session              remove the perches of this session
  reboot                       register your own perch again
  live commune <id or text>    deliver standard input to a perch, or say
                               the text to the perch that last wrote to you
  live psyche-download         show your perch and its waiting messages
  live signoff <true|false> [<remark>...]
                               sign off: true removes your perch, false
                               keeps it as "away"
A perch id is up to 128 letters, digits, '.', '_' and '-', and does not begin
with '-'. Your own perch is the one registered while ZORL_SESSION_ID had its
present value.
Exit status: 0 done, 1 failed, 2 usage error, 3 poll timed out.
)";

// The limit is typed by hand inside the usage literal, so a changed constant stops the build here
// instead of leaving the help text wrong.
static_assert(perch_id_limit == 128, "the usage text names the limit of a perch id");

// Returns the id unchanged or throws; role only words the message, as in "target id".
std::string checked_id(const std::string& id, std::string_view role)
{
    // Too long is refused like too large a message: a failure, not a misspelt command line.
    if (id.size() > perch_id_limit) {
        // Gives the length alone, whereas the messages below quote the id: an oversized argument
        // is not echoed back.
        throw Error(std::string(role) + " is " + std::to_string(id.size()) + " bytes long; a perch id has at most " +
                    std::to_string(perch_id_limit) + " bytes, so nothing was done");
    }
    // Tested apart from the general check so that a mistyped option, such as "stop --al", gets a
    // message about the dash.
    if (id.starts_with('-')) {
        throw UsageError("invalid " + std::string(role) + " " + json::quote(id) +
                         ": a perch id may not begin with '-'");
    }
    // An empty id passes both tests above, so it is left to this one.
    if (!is_valid_perch_id(id)) {
        throw UsageError("invalid " + std::string(role) + " " + json::quote(id) +
                         ": use letters, digits, '.', '_' and '-', not \".\" or \"..\"");
    }
    return id;
}

// Both bounds are inclusive and leave out the command word at args[0]: {"poll", "a"} counts as 1.
// The list must not be empty, or the unsigned subtraction would wrap round.
void require_count(const std::vector<std::string>& args, std::size_t low, std::size_t high, std::string_view form)
{
    const std::size_t given = args.size() - 1;
    if (given < low || given > high) {
        throw UsageError("wrong number of arguments; expected: zorl " + std::string(form));
    }
}

Request live_request(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        throw UsageError("live needs a subcommand: commune, psyche-download or signoff");
    }
    const std::string& sub = args[1];
    // Dropping "live" puts the subcommand at index 0, where require_count expects the command
    // word: "live signoff true bye" becomes {signoff, true, bye}, which counts as 2.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    Request request;
    if (sub == "commune") {
        // The count is at most rest.size() - 1, so this upper bound never refuses anything.
        require_count(rest, 1, rest.size(), "live commune <id or text>");
        request.command = Command::Commune;
        // The words are not checked as ids, because they may be free text.
        request.words.assign(rest.begin() + 1, rest.end());
    } else if (sub == "psyche-download") {
        require_count(rest, 0, 0, "live psyche-download");
        request.command = Command::PsycheDownload;
    } else if (sub == "signoff") {
        require_count(rest, 1, rest.size(), "live signoff <true|false> [<remark>...]");
        if (rest[1] != "true" && rest[1] != "false") {
            throw UsageError("signoff takes true or false first, not " + json::quote(rest[1]));
        }
        request.command = Command::Signoff;
        request.final_signoff = rest[1] == "true";
        // With no remark this range is empty and words stays empty.
        request.words.assign(rest.begin() + 2, rest.end());
    } else {
        throw UsageError("unknown live subcommand " + json::quote(sub));
    }
    return request;
}

} // namespace

std::string_view usage_text()
{
    return usage;
}

Request parse_command_line(const std::vector<std::string>& args)
{
    // Must come first: args[0] below and the subtraction in require_count both need at least one
    // element.
    if (args.empty()) {
        throw UsageError("no command given");
    }
    const std::string& word = args[0];
    Request request;
    if (word == "help" || word == "--help" || word == "-h") {
        request.command = Command::Help;
    } else if (word == "setup") {
        require_count(args, 1, 1, "setup <id>");
        request.command = Command::Setup;
        request.id = checked_id(args[1], "perch id");
    } else if (word == "list") {
        require_count(args, 0, 0, "list");
        request.command = Command::List;
    } else if (word == "stop") {
        require_count(args, 1, 1, "stop <id> | --all");
        request.command = Command::Stop;
        // Compared before checked_id, which would refuse "--all" for its leading dash.
        request.all = args[1] == "--all";
        if (!request.all) {
            request.id = checked_id(args[1], "perch id");
        }
    } else if (word == "deliver" || word == "reply") {
        const bool deliver = word == "deliver";
        require_count(args, 1, 2, deliver ? "deliver <target> [<sender>]" : "reply <target> [<own id>]");
        request.command = deliver ? Command::Deliver : Command::Reply;
        request.id = checked_id(args[1], "target id");
        if (args.size() == 3) {
            request.own_id = checked_id(args[2], deliver ? "sender id" : "own id");
        }
    } else if (word == "send") {
        require_count(args, 1, 1, "send <target>");
        request.command = Command::Send;
        request.id = checked_id(args[1], "target id");
    } else if (word == "poll") {
        std::vector<std::string> rest(args);
        // The flag may stand before or after the id: "poll --setup a" and "poll a --setup" both
        // reduce to {poll, a}. Only the first one is erased, so a repeated flag counts as an
        // ordinary argument and is refused, by the count or by checked_id.
        const auto flag = std::find(rest.begin() + 1, rest.end(), "--setup");
        request.setup = flag != rest.end();
        if (request.setup) {
            rest.erase(flag);
        }
        require_count(rest, 1, 1, "poll <id> [--setup]");
        request.command = Command::Poll;
        request.id = checked_id(rest[1], "perch id");
    } else if (word == "session-resume" || word == "cleanup-session" || word == "reboot") {
        require_count(args, 0, 0, word);
        request.command = word == "session-resume"    ? Command::SessionResume
                          : word == "cleanup-session" ? Command::CleanupSession
                                                      : Command::Reboot;
    } else if (word == "live") {
        request = live_request(args);
    } else {
        throw UsageError("unknown command " + json::quote(word));
    }
    return request;
}

} // namespace zorl
