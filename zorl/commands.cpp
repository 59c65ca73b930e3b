/*
 * Carries out one zorl command and turns its outcome into an exit status. run() parses the
 * arguments and passes the request to execute(), which opens the Nestary and calls the handler for
 * that command. A handler either returns a status or throws, and run() is the one place here where
 * exceptions become statuses. Handlers that act for the caller find its own perch through the
 * session id first. Those that deliver check the target before they read the body, so a refused
 * command stops before asking for one.
 */
#include "zorl/commands.hpp"

#include "zorl/command_line.hpp"
#include "zorl/delivery.hpp"
#include "zorl/error.hpp"
#include "zorl/identity.hpp"
#include "zorl/inbox.hpp"
#include "zorl/json.hpp"
#include "zorl/perch_id.hpp"
#include "zorl/poll.hpp"
#include "zorl/streams.hpp"
#include "zorl/system.hpp"
#include "zorl/transport.hpp"

#include <filesystem>
#include <iostream>
#include <sstream>

namespace zorl {

namespace {

// The hints are the last line printed when resolve_own_perch() fails. Each names the way out that
// its command has, such as an explicit id where the command line takes one.
constexpr std::string_view setup_hint = "Register a perch while ZORL_SESSION_ID is set: zorl setup <id>.";
constexpr std::string_view deliver_hint =
    "Pass the sender explicitly: zorl deliver <target> <sender>, or use zorl send from a registered session.";
constexpr std::string_view send_hint =
    "Use zorl send from a registered session, or pass the sender explicitly: zorl deliver <target> <sender>.";
constexpr std::string_view reply_hint = "Pass your own id explicitly: zorl reply <target> <own id>.";
constexpr std::string_view commune_hint =
    "Name a registered perch to commune with: zorl live commune <id>.";
// Sender of a live-mode message from a caller without a perch of its own.
constexpr std::string_view live_sender = "live";

// Nothing is carried over from an earlier record, so registering again drops a state such as the
// "away" that signoff() writes. The process id is that of the running zorl command. The values are
// positional and must stay in the order PerchRecord expects.
PerchRecord fresh_record(const std::string& id, std::string session_id)
{
    return PerchRecord{id, sys::process_id(), "listen", utc_timestamp(std::chrono::system_clock::now()),
                       std::move(session_id), "listener"};
}

// Returns the status so that a handler can end with it directly. Callers use it before
// deliver_message(), which is what makes "nothing was delivered" true.
int no_perch(const std::string& id)
{
    std::cerr << "NO_PERCH:" << id << "\nzorl: no perch " << id << " is registered; nothing was delivered\n";
    return exit_failed;
}

int setup(const Nestary& nestary, const Request& request)
{
    // With no session set, the record gets an empty session id. find_own_perch() gives up on an
    // empty session before it compares, so such a perch is never found as the caller's own.
    nestary.register_perch(fresh_record(request.id, current_session_id()));
    std::cerr << "READY:" << request.id << '\n';
    return exit_ok;
}

int list(const Nestary& nestary)
{
    const auto perches = nestary.perches(std::cerr);
    if (perches.empty()) {
        std::cerr << "No zorls.\n";
        return exit_ok;
    }
    // Collected first and written in one go, so an exception halfway through leaves no partial
    // listing on standard output.
    std::ostringstream out;
    for (const auto& perch : perches) {
        // State and session are quoted because a space or line break in them would blur the
        // one-line-per-perch format: a session named a b is shown as session="a b".
        out << perch.id << " state=" << json::quote(perch.record.state)
            << " session=" << json::quote(perch.record.session_id)
            << " waiting=" << Inbox(nestary.inbox_dir(perch.id)).count();
        // A poll killed without tidying up leaves its advert behind.
        if (const auto advert = read_advert(nestary.perch_dir(perch.id)); advert && is_live(*advert)) {
            out << " listening";
        }
        out << '\n';
    }
    write_stdout(out.str());
    return exit_ok;
}

int stop(const Nestary& nestary, const Request& request)
{
    if (request.all) {
        nestary.remove_all(std::cerr);
        std::cerr << "STOPPED:all\n";
    } else {
        nestary.remove(request.id);
        std::cerr << "STOPPED:" << request.id << '\n';
    }
    return exit_ok;
}

int deliver(const Nestary& nestary, const Request& request)
{
    // Send takes the sender from the session and nothing else; Deliver prefers an explicit id and
    // falls back to the session. Failing to find one throws Reported, so nothing below runs.
    const std::string sender = request.command == Command::Send ? resolve_own_perch(nestary, send_hint)
                               : request.own_id                 ? *request.own_id
                                                                : resolve_own_perch(nestary, deliver_hint);
    if (!nestary.is_registered(request.id)) {
        return no_perch(request.id);
    }
    deliver_message(nestary, request.id, Message{new_message_id(), sender, read_body()});
    // Reached only once the message was handed over or spooled, since deliver_message() throws
    // otherwise.
    std::cerr << "SENT:" << request.id << '\n';
    return exit_ok;
}

int reply(const Nestary& nestary, const Request& request)
{
    // An explicit id is not checked here. If it names no registered perch, has_heard_from() gives
    // false and the command ends with NO_MESSAGES.
    const std::string own = request.own_id ? *request.own_id : resolve_own_perch(nestary, reply_hint);
    if (!has_heard_from(nestary, own, request.id)) {
        std::cerr << "NO_MESSAGES:" << own << "\nzorl: " << own << " has no message from " << request.id
                  << " to reply to\n";
        return exit_failed;
    }
    // The sender may have written and been stopped since, so having heard from it does not prove
    // that it is still registered.
    if (!nestary.is_registered(request.id)) {
        return no_perch(request.id);
    }
    deliver_message(nestary, request.id, Message{new_message_id(), own, read_body()});
    std::cerr << "REPLIED:" << request.id << '\n';
    return exit_ok;
}

int session_resume(const Nestary& nestary)
{
    const auto perches = nestary.perches(std::cerr);
    if (perches.empty()) {
        std::cerr << "No zorls.\n";
        return exit_ok;
    }
    std::string out;
    for (const auto& perch : perches) {
        // Workers are left out. If only workers exist the output is empty, and "No zorls." is not
        // printed.
        if (perch.record.state != worker_state) {
            out += perch.id;
            out += '\n';
        }
    }
    write_stdout(out);
    return exit_ok;
}

int cleanup_session(const Nestary& nestary)
{
    const std::string session = current_session_id();
    // This test must come before the loop: perches registered without a session hold an empty id
    // too, and an empty session would match and remove them all.
    if (session.empty()) {
        std::cerr << "zorl: " << session_variable << " is not set; there is no session to clean up\n";
        return exit_ok;
    }
    std::size_t removed = 0;
    for (const auto& perch : nestary.perches(std::cerr)) {
        if (perch.record.session_id == session) {
            nestary.remove(perch.id);
            std::cerr << "STOPPED:" << perch.id << '\n';
            ++removed;
        }
    }
    if (removed == 0) {
        std::cerr << "zorl: no perch belongs to session " << json::quote(session) << '\n';
    }
    return exit_ok;
}

int reboot(const Nestary& nestary)
{
    // The perch is found by the current session id, so the new record keeps the same id and
    // session and renews the rest.
    const std::string own = resolve_own_perch(nestary, setup_hint);
    nestary.register_perch(fresh_record(own, current_session_id()));
    std::cerr << "READY:" << own << '\n';
    return exit_ok;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) {
        // The separator depends on the text so far, not on the position: "a", "b" gives "a b",
        // while a leading empty word adds no space.
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

int commune(const Nestary& nestary, const Request& request)
{
    const auto& words = request.words;
    // A single word is a target only if it names a registered perch; otherwise it is text. With
    // bob registered, "live commune bob" sends the body to bob; without, "bob" itself is said to
    // the last sender. The id is validated before it is used for a lookup.
    if (words.size() == 1 && is_valid_perch_id(words[0]) && nestary.is_registered(words[0])) {
        std::string reason;
        std::ostringstream ignored;
        // Having no perch is acceptable here, so this uses find_own_perch() and drops the reason
        // and warnings, where resolve_own_perch() would end the command.
        const auto own = find_own_perch(nestary, reason, ignored);
        const std::string& target = words[0];
        deliver_message(nestary, target,
                        Message{new_message_id(), own ? *own : std::string(live_sender), read_body()});
        std::cerr << "SENT:" << target << '\n';
        return exit_ok;
    }
    // Text: said to whoever wrote to the caller's perch last.
    const std::string own = resolve_own_perch(nestary, commune_hint);
    const auto target = last_sender(nestary, own);
    if (!target) {
        std::cerr << "NO_MESSAGES:" << own << "\nzorl: nobody has written to " << own << " yet\n";
        return exit_failed;
    }
    if (!nestary.is_registered(*target)) {
        return no_perch(*target);
    }
    // The words come first and the body follows on a new line: "hello there" with a body of "x"
    // becomes "hello there\nx". An empty body adds no line break.
    std::string body = joined(words);
    const std::string more = read_body();
    if (!more.empty()) {
        body += '\n';
        body += more;
    }
    deliver_message(nestary, *target, Message{new_message_id(), own, std::move(body)});
    std::cerr << "SENT:" << *target << '\n';
    return exit_ok;
}

int psyche_download(const Nestary& nestary)
{
    const std::string own = resolve_own_perch(nestary, setup_hint);
    const auto record = nestary.record(own, std::cerr);
    // std::cerr was handed to record() for whatever it has to say, so no line is added here.
    if (!record) {
        return exit_failed;
    }
    std::ostringstream out;
    out << "perch: " << own << "\nstate: " << json::quote(record->state)
        << "\nsession: " << json::quote(record->session_id) << "\nstarted: " << json::quote(record->started)
        << "\nwaiting: " << Inbox(nestary.inbox_dir(own)).count()
        << "\nlast_from: " << last_sender(nestary, own).value_or("-") << '\n';
    write_stdout(out.str());
    return exit_ok;
}

int signoff(const Nestary& nestary, const Request& request)
{
    const std::string own = resolve_own_perch(nestary, setup_hint);
    // A final signoff removes the perch. Any other reads the record and writes it back with just
    // the state changed, so the session id survives and reboot() can find the perch again.
    if (request.final_signoff) {
        nestary.remove(own);
    } else {
        auto record = nestary.record(own, std::cerr);
        if (!record) {
            return exit_failed;
        }
        record->state = "away";
        nestary.write_record(*record);
    }
    std::cerr << "SIGNED_OFF:" << own;
    if (!request.words.empty()) {
        std::cerr << ' ' << joined(request.words);
    }
    std::cerr << '\n';
    return exit_ok;
}

int execute(const Request& request)
{
    // Answered before the Nestary is opened, so the usage text does not depend on that succeeding.
    if (request.command == Command::Help) {
        write_stdout(usage_text());
        return exit_ok;
    }
    const Nestary nestary = Nestary::of_home();
    // There is no default label, so a compiler that checks enum switches can point out a command
    // without a case. Help has returned already and is listed to complete the set.
    switch (request.command) {
    case Command::Help: break;
    case Command::Setup: return setup(nestary, request);
    case Command::List: return list(nestary);
    case Command::Stop: return stop(nestary, request);
    case Command::Deliver:
    case Command::Send: return deliver(nestary, request);
    case Command::Reply: return reply(nestary, request);
    case Command::Poll: return poll_perch(nestary, request);
    case Command::SessionResume: return session_resume(nestary);
    case Command::CleanupSession: return cleanup_session(nestary);
    case Command::Reboot: return reboot(nestary);
    case Command::Commune: return commune(nestary, request);
    case Command::PsycheDownload: return psyche_download(nestary);
    case Command::Signoff: return signoff(nestary, request);
    }
    return exit_ok;
}

} // namespace

int run(const std::vector<std::string>& args)
{
    // The handlers go from specific to general: UsageError and Reported derive from
    // std::exception, and its handler would swallow them if it came first. Reported prints nothing
    // more, as its lines are already out.
    try {
        return execute(parse_command_line(args));
    } catch (const UsageError& error) {
        std::cerr << "zorl: " << error.what() << '\n' << usage_text();
        return exit_usage;
    } catch (const Reported& reported) {
        return reported.status();
    } catch (const std::exception& error) {
        // Error and std::filesystem::filesystem_error carry their own description.
        std::cerr << "zorl: " << error.what() << '\n';
        return exit_failed;
    }
}

} // namespace zorl
