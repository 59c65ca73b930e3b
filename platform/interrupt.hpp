#pragma once
/// Interrupts from outside: Ctrl-C, a request to terminate, the terminal or
/// console going away. The program cleans up what it started, then ends the way
/// an interrupted program ends, so that whoever started it (a shell, a script,
/// a CI runner) sees an interrupt and not an ordinary exit status.

namespace platform {

/// Installs `clean_up` for the interrupts SIGINT, SIGTERM and SIGHUP on POSIX
/// systems, and Ctrl-C, Ctrl-Break and the console closing on Windows. The first
/// interrupt runs `clean_up` once, on a thread of its own (never inside a signal
/// handler, so it may take locks), then ends the process as that interrupt ends
/// a program by default: by the same signal with its default action, or with
/// exit code 0xC000013A on Windows. The clean-up gets 1.5 seconds; past that a
/// warning goes to standard error and the process ends without it. Every
/// further interrupt during the clean-up is taken and dropped, so that a second
/// Ctrl-C, or a SIGTERM sent after a SIGINT, cannot leave the clean-up half
/// done; the process still ends as the first interrupt asked. A signal ignored
/// when the program started (nohup) stays ignored.
///
/// "First" is the first interrupt the program takes, as the system hands them
/// over. Two that both arrive before the program has taken either (sent within
/// the moment its taking thread needs to wake, or while it is stopped) carry
/// no order: the system keeps none between pending signals, hands them over by
/// number (Linux: SIGHUP, then SIGINT, then SIGTERM), and a signal handler
/// sees them no better. On Windows every interrupt ends the process with the
/// same exit code, so which of two came first does not show.
///
/// Call once, before any other thread is started: on POSIX systems the
/// signals are blocked in the calling thread, and every thread started later
/// inherits that. Throws IoError when the interrupts cannot be taken over.
void on_interrupt(void (*clean_up)() noexcept);

/// Parks the calling thread for good once an interrupt is being handled, and
/// returns at once otherwise. The ways out of the process and the report's
/// output call it, so that the process ends by the interrupt, after its
/// clean-up, and not by whatever end the run reaches first.
void hold_if_interrupted() noexcept;

}  // namespace platform
