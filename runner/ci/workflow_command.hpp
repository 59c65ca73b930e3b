#pragma once
/// GitHub Actions workflow commands, the lines the Actions runner reads from a
/// step's output: "::name key=value,key=value::message".

#include <string>
#include <string_view>
#include <vector>

namespace runner {

struct WorkflowProperty {
    std::string_view name;
    std::string value;  ///< left out of the command when empty, as the Actions toolkit does
};

/// The message escaped for a workflow command: "%", CR and LF as "%25",
/// "%0D" and "%0A", so that the message stays on the command's one line.
std::string escape_workflow_message(std::string_view message);

/// A property's value escaped: the message's escapes, and also ":" and ","
/// as "%3A" and "%2C", which would end the value.
std::string escape_workflow_property(std::string_view value);

/// The whole command line, line feed included, properties in the given order.
std::string workflow_command(std::string_view name, const std::vector<WorkflowProperty>& properties,
                             std::string_view message);

}  // namespace runner
