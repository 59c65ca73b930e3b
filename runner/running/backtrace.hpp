#pragma once
/// The BACKTRACE setting: what follows the message of a failure report.

namespace runner {

/// The note that points to BACKTRACE, a shortened stack trace, or a full one.
enum class Backtrace { Note, Short, Full };

}  // namespace runner
