#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorl {

enum class Command {
    Help,
    Setup,
    List,
    Stop,
    Deliver,
    Send,
    Reply,
    Poll,
    SessionResume,
    CleanupSession,
    Reboot,
    Commune,
    PsycheDownload,
    Signoff,
};

/// A command line read into plain settings. Every perch id in it is valid.
struct Request {
    Command command = Command::Help;
    /// The perch acted on: `setup`, `stop`, `poll`; the addressee: `deliver`, `send`, `reply`.
    std::string id;
    /// `deliver`: the sender; `reply`: the replying perch. Absent: the caller's own perch.
    std::optional<std::string> own_id;
    bool all = false;            // stop --all
    bool setup = false;          // poll --setup
    bool final_signoff = false;  // signoff true
    /// `commune`: the words after the command, an id or text; `signoff`: a remark.
    std::vector<std::string> words;
};

/// Reads the arguments after the program name; throws UsageError for a command line the tool
/// rejects.
[[nodiscard]] Request parse_command_line(const std::vector<std::string>& args);

/// The usage text, ending in a line break; its first line is "Usage: zorl <command> ...".
[[nodiscard]] std::string_view usage_text();

} // namespace zorl
