#pragma once
/// Readable C++ names for what the compiler records in mangled form.

#include <optional>
#include <string>

namespace platform {

/// The readable form of a mangled type or symbol name; the name unchanged
/// when it does not demangle (a C name, or not a name at all).
std::string demangle(const char* mangled);

/// The readable type name of the exception being handled on this thread;
/// std::nullopt outside a handler.
std::optional<std::string> current_exception_type_name();

}  // namespace platform
