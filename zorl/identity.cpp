/*
 * Works out which perch is the caller's by comparing the session id in the environment with the
 * one in each record. find_own_perch() reports failure as a value, for callers that can go on
 * without a perch. resolve_own_perch() wraps it for those that cannot, printing the reason and
 * ending the command by exception.
 */
#include "zorl/identity.hpp"

#include "zorl/error.hpp"
#include "zorl/json.hpp"
#include "zorl/system.hpp"

#include <iostream>
#include <vector>

namespace zorl {

std::string current_session_id()
{
    return sys::environment_variable(session_variable).value_or(std::string());
}

std::optional<std::string> find_own_perch(const Nestary& nestary, std::string& reason, std::ostream& warnings)
{
    const std::string session = current_session_id();
    // Perches registered without a session hold an empty id as well, so comparing an empty session
    // would claim them.
    if (session.empty()) {
        reason = std::string(session_variable) + " is not set";
        return std::nullopt;
    }
    std::vector<std::string> members;
    std::vector<std::string> non_workers;
    for (const auto& perch : nestary.perches(warnings)) {
        if (perch.record.session_id == session) {
            members.push_back(perch.id);
            if (perch.record.state != worker_state) {
                non_workers.push_back(perch.id);
            }
        }
    }
    // A sole perch counts even if it is a worker. With a worker a and a non-worker b the answer is
    // b; with two non-workers it is ambiguous, and the reason lists all members.
    if (members.size() == 1) {
        return members.front();
    }
    if (non_workers.size() == 1) {
        return non_workers.front();
    }
    if (members.empty()) {
        reason = "no perch is registered for session " + json::quote(session);
    } else {
        reason = "session " + json::quote(session) + " has several perches (";
        for (std::size_t i = 0; i < members.size(); ++i) {
            reason += (i == 0 ? "" : ", ") + members[i];
        }
        reason += ")";
    }
    return std::nullopt;
}

std::string resolve_own_perch(const Nestary& nestary, std::string_view hint)
{
    std::string reason;
    auto own = find_own_perch(nestary, reason, std::cerr);
    if (!own) {
        std::cerr << "zorl: Could not determine your perch: " << reason << ".\n" << hint << '\n';
        throw Reported(exit_failed);
    }
    return *own;
}

} // namespace zorl
