/*
 * Keeps a perch's waiting messages as files in one directory, where the name of a file tells its
 * state: waiting, claimed by a process, or set aside. put() writes a file under a name that sorts
 * by time. take() first returns the claims of ended processes, then claims, reads, decodes and
 * consumes the messages one by one. Nothing is cached between calls, so the names and the renames
 * between them are all that coordinates separate processes. Counting and searching by sender look
 * at unclaimed messages only.
 */
#include "zorl/inbox.hpp"

#include "zorl/error.hpp"
#include "zorl/system.hpp"
#include "zorl/token.hpp"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace zorl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view message_suffix = ".msg";
constexpr std::string_view claim_prefix = ".claim-";

// The dot test matters because a claim ends in ".msg" too. A file set aside as "x.msg.bad" fails
// the suffix test.
bool is_message_name(std::string_view name)
{
    return !name.empty() && name.front() != '.' && name.size() > message_suffix.size() &&
           name.ends_with(message_suffix);
}

struct Listing {
    std::vector<std::string> messages; // oldest first: names start with a fixed-width time
    // Chosen by prefix alone; parse_claim() decides later whether the rest makes sense.
    std::vector<std::string> claims;
    std::vector<std::string> abandoned; // temporary files whose writer has ended
    std::error_code error;              // the listing is short; a missing inbox is an empty one
};

Listing list(const fs::path& dir)
{
    Listing listing;
    std::error_code& error = listing.error;
    // The error_code forms do not throw. A failure midway ends the loop and keeps the names found
    // so far with the error set, and each caller decides whether a short listing will do. Names of
    // no known kind are passed over.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (is_message_name(name)) {
            listing.messages.push_back(std::move(name));
        } else if (name.starts_with(claim_prefix)) {
            listing.claims.push_back(std::move(name));
        } else if (sys::is_abandoned_temporary(name)) {
            listing.abandoned.push_back(std::move(name));
        }
    }
    if (error == std::errc::no_such_file_or_directory) {
        error.clear();
    }
    // A directory is read in no particular order, so the age order comes from this sort.
    std::sort(listing.messages.begin(), listing.messages.end());
    return listing;
}

void remove_abandoned(const fs::path& dir, const Listing& listing)
{
    for (const auto& name : listing.abandoned) {
        std::error_code ignored; // tried again by the next reader or writer
        fs::remove(dir / name, ignored);
    }
}

// A claim is ".claim-<process tag>-<message name>"; the tag holds no '-'.
struct Claim {
    std::string process;
    std::string message;
};

// The name must start with claim_prefix, as those in Listing::claims do. It is split at the first
// dash because message names contain one themselves: ".claim-77x-0001-ab.msg" gives process "77x"
// and message "0001-ab.msg".
std::optional<Claim> parse_claim(std::string_view name)
{
    name.remove_prefix(claim_prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || !is_message_name(name.substr(dash + 1))) {
        return std::nullopt;
    }
    return Claim{std::string(name.substr(0, dash)), std::string(name.substr(dash + 1))};
}

std::string new_message_name()
{
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::string time = std::to_string(since_epoch.count());
    // Padding to 20 digits makes text order equal to time order: 1700000000000000000 has 19 digits
    // and gets one zero in front. The random part keeps apart messages made at the same instant.
    time.insert(0, time.size() < 20 ? 20 - time.size() : 0, '0');
    return time + "-" + random_hex(8) + std::string(message_suffix);
}

} // namespace

void Inbox::put(const Message& message) const
{
    // A listing error is ignored here, since tidying up must not keep a message from being stored.
    remove_abandoned(dir_, list(dir_));
    sys::write_file_atomically(dir_ / new_message_name(), encode_for_spool(message), sys::FileAccess::OwnerOnly);
}

bool Inbox::take(const std::function<bool(const Message&)>& consume, std::ostream& warnings) const
{
    Listing listing = list(dir_);
    // A short listing could hide an older message, or make a filled inbox look empty, so it is
    // refused.
    if (listing.error) {
        throw Error("cannot read the inbox " + dir_.string() + ": " + listing.error.message());
    }
    remove_abandoned(dir_, listing);
    // Messages whose poll was killed between claiming and finishing: they go back to the inbox.
    for (const auto& name : listing.claims) {
        const auto claim = parse_claim(name);
        std::error_code error;
        // A claim of a running process is still in use and stays. If another reader returns the
        // same claim first, the rename fails and this one moves on silently.
        if (claim && !sys::is_process_running(claim->process)) {
            fs::rename(dir_ / name, dir_ / claim->message, error);
            if (!error) {
                warnings << "zorl: returned message " << claim->message
                         << " to the inbox: the poll that took it ended before finishing\n";
                listing.messages.push_back(claim->message);
            }
        }
    }
    // Returned messages were appended at the end; sorting again puts them back in their place by
    // age.
    std::sort(listing.messages.begin(), listing.messages.end());

    const std::string tag = sys::process_tag();
    for (const auto& name : listing.messages) {
        const fs::path original = dir_ / name;
        const fs::path claimed = dir_ / (std::string(claim_prefix) + tag + "-" + name);
        std::error_code error;
        // The rename is the lock: when several readers try the same file, one succeeds and the
        // others find it gone.
        fs::rename(original, claimed, error);
        if (error == std::errc::no_such_file_or_directory) {
            continue; // another reader took it first
        }
        if (error) {
            throw Error("cannot take message " + original.string() + ": " + error.message() +
                        "; it stays in the inbox");
        }
        sys::test_stop_point("claimed");
        sys::ReadProblem problem;
        const auto content = sys::read_regular_file(claimed, spooled_message_limit, problem);
        if (!content && problem.kind == sys::ReadProblem::Kind::Missing) {
            continue; // returned by a reader that took this poll for ended, and taken again
        }
        if (!content && problem.kind == sys::ReadProblem::Kind::System) {
            // Nothing is known about the message itself: it goes back for a later poll. Should
            // that fail too, the claim names this process, and the next poll returns it.
            fs::rename(claimed, original, error);
            throw Error("cannot take message " + original.string() + " (" + problem.text +
                        "); it stays in the inbox");
        }
        // No content at this point means the file was refused as such, too large for instance, so
        // it is set aside just like content that does not decode.
        const auto message = content ? decode_spooled(*content) : std::nullopt;
        if (!message) {
            // Read whole, or not a file at all: it never becomes a message.
            const fs::path aside = dir_ / (name + ".bad");
            // The new name no longer ends in ".msg", so later listings skip the file and the
            // warning is not repeated.
            fs::rename(claimed, aside, error);
            const std::string why = content ? "not a message" : problem.text;
            if (error) {
                warnings << "zorl: warning: cannot set aside unreadable message " << claimed.string() << " ("
                         << why << "): " << error.message() << '\n';
            } else {
                warnings << "zorl: warning: set aside unreadable message " << aside.string() << " (" << why
                         << ")\n";
            }
            continue;
        }
        bool taken = false;
        try {
            taken = consume(*message);
        } catch (...) {
            // Should this rename fail as well, the claim remains and is returned by a take() that
            // runs after this process has ended.
            fs::rename(claimed, original, error);
            throw;
        }
        // Done before looking at the result, because false means "go on to the next message", not
        // "keep this one". If the removal fails, the claim stays and the message can come back
        // later.
        fs::remove(claimed, error);
        if (taken) {
            return true;
        }
    }
    return false;
}

bool Inbox::holds_message_from(std::string_view sender) const
{
    for (const auto& name : list(dir_).messages) {
        std::string problem;
        const auto head = sys::read_regular_file_head(dir_ / name, spooled_head_limit, problem);
        // A message taken between listing and reading has no head and is skipped. Reading just the
        // head spares loading whole bodies.
        if (head && spooled_sender(*head) == sender) {
            return true;
        }
    }
    return false;
}

std::size_t Inbox::count() const
{
    return list(dir_).messages.size();
}

} // namespace zorl
