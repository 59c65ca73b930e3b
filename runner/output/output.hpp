#pragma once
/// The one writer of the report stream: standard output, every piece flushed at
/// once, report words coloured when colour is on. Every byte of a report, colour
/// sequences included, goes through a ReportOutput; what else reaches that
/// stream (a test's output when nothing captures it) goes through
/// write_report_stream, as ReportOutput does.

#include <memory>
#include <string_view>

namespace runner {

enum class Colour { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

class ReportOutput;

/// Sets and resets the foreground colour of what `out` writes next. A device
/// writes terminal escape sequences through `out` itself, or changes console
/// attributes and writes nothing.
class ColourDevice {
public:
    virtual ~ColourDevice() = default;
    virtual void set(Colour colour, ReportOutput& out) = 0;
    virtual void reset(ReportOutput& out) = 0;
};

/// Where report text goes. Writes throw platform::IoError on failure.
class ReportOutput {
public:
    virtual ~ReportOutput() = default;
    /// Writes the bytes whole and flushes.
    virtual void write(std::string_view bytes) = 0;
    /// Writes a word in colour when colour is on (set colour, word, reset,
    /// flush), plain otherwise.
    virtual void write_coloured(std::string_view word, Colour colour) = 0;
};

/// Writes the bytes whole to the report stream and flushes; throws
/// platform::IoError. Callable from any thread: a test that prints without
/// capture writes here from its own.
void write_report_stream(std::string_view bytes);

/// While it lives, what reaches the report stream passes a StopCommandsFrame
/// (stop_commands_frame.hpp), so that GitHub Actions acts on no line a test
/// or a program it ran printed there; its end closes a frame still open. One
/// at a time, made before the tests start and ended after they have.
class WorkflowCommandsStopped {
public:
    WorkflowCommandsStopped();
    ~WorkflowCommandsStopped();
    WorkflowCommandsStopped(const WorkflowCommandsStopped&) = delete;
    WorkflowCommandsStopped& operator=(const WorkflowCommandsStopped&) = delete;
};

/// The process's standard output; colours through `device` when it is not null.
std::unique_ptr<ReportOutput> make_stdout_output(std::unique_ptr<ColourDevice> device);

}  // namespace runner
