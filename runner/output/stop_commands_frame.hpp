#pragma once
/// What a program a test ran printed, echoed on standard output where GitHub
/// Actions reads workflow commands ("::error::…", "##[error]…") from it: a
/// line that would be one is put between "::stop-commands::TOKEN" and
/// "::TOKEN::", GitHub's documented frame for output it must not act on. The
/// token is random, so that the output cannot end the frame itself. Lines
/// that no runner would read as a command pass with no frame, so that the
/// report stays as it is wherever no such line is.

#include <string>
#include <string_view>

namespace runner {

class StopCommandsFrame {
public:
    /// `token` is a random word no output can guess.
    explicit StopCommandsFrame(std::string token);

    /// Hands `bytes` to `write`, with the frame's opening line before the
    /// first line that would be a command (or right where its leading blanks
    /// end) and its closing line after the first line end at or after the end
    /// of those bytes. `write` is called once for each piece.
    template <typename Write>
    void pass(std::string_view bytes, Write&& write) {
        if (!open_) {
            const std::size_t at = first_command_line(bytes);
            if (at != std::string_view::npos) {
                if (at != 0) {
                    write(bytes.substr(0, at));
                }
                write(std::string_view(opening_));
                open_ = true;
                line_blank_ = true;
                bytes.remove_prefix(at);
            }
        }
        if (!bytes.empty()) {
            write(bytes);
            note_written(bytes);
        }
        if (open_ && at_line_start_) {
            write(std::string_view(closing_));
            open_ = false;
        }
    }

    /// What ends a frame still open at the end of the output, or nothing.
    std::string finish();

    /// A token of 32 hexadecimal digits from the system's random source.
    static std::string random_token();

private:
    std::size_t first_command_line(std::string_view bytes) const noexcept;
    void note_written(std::string_view bytes) noexcept;

    std::string opening_;
    std::string closing_;
    bool open_ = false;
    // What was written last ended a line...
    bool at_line_start_ = true;
    // ...or the line so far holds only blanks, which the runner trims.
    bool line_blank_ = true;
};

}  // namespace runner
