#include "demangle.hpp"

// Both compilers we build with, g++ and clang on POSIX systems and mingw-w64's
// g++ on Windows, follow the Itanium C++ ABI, whose runtime offers the
// demangler and the type of the exception in flight; one file serves them all.
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace platform {

std::string demangle(const char* mangled) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : mangled;
}

std::optional<std::string> current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return std::nullopt;
    return demangle(type->name());
}

}  // namespace platform
