/*
 * Builds one workflow command as text and escapes the parts that could break it. Message and
 * property values both go through append_escaped, whose flag selects the longer set of escapes for
 * property values. The command name and property names are copied as they stand, so they must come
 * without separators or line breaks.
 */
#include "runner/ci/workflow_command.hpp"

namespace runner {

namespace {

// "%" is escaped too, so that text already holding "%0A" goes out as "%250A" and is not read back
// as a line feed.
void append_escaped(std::string& line, std::string_view text, bool property) {
    for (const char c : text) {
        switch (c) {
        case '%':
            line += "%25";
            break;
        case '\r':
            line += "%0D";
            break;
        case '\n':
            line += "%0A";
            break;
        case ':':
            line += property ? "%3A" : ":";
            break;
        case ',':
            line += property ? "%2C" : ",";
            break;
        default:
            line += c;
        }
    }
}

}  // namespace

std::string escape_workflow_message(std::string_view message) {
    std::string escaped;
    escaped.reserve(message.size());
    append_escaped(escaped, message, false);
    return escaped;
}

std::string escape_workflow_property(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    append_escaped(escaped, value, true);
    return escaped;
}

std::string workflow_command(std::string_view name, const std::vector<WorkflowProperty>& properties,
                             std::string_view message) {
    std::string line = "::";
    line += name;
    char separator = ' ';
    for (const auto& property : properties) {
        if (property.value.empty()) {
            continue;
        }
        line += separator;
        // Changed only after a property is written, so skipped empty ones leave no stray comma.
        separator = ',';
        line += property.name;
        line += '=';
        append_escaped(line, property.value, true);
    }
    line += "::";
    append_escaped(line, message, false);
    line += '\n';
    return line;
}

}  // namespace runner
