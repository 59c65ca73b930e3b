#pragma once
/// The suite's tests, in ascending byte order of their names.
///
/// A test is a function in the test source (suite/tests/native_zorl.cpp),
/// registered by the line directly above its definition:
///
///     SUITE_TEST(native_name);
///     void native_name() {
///
/// The registration records the test as the program starts, with the position
/// of its name: the line below the registration, after "void ". Nothing else
/// names a test or counts them. The compiler refuses a name that is not
/// `native_` and lower-case letters, digits and underscores, a name registered
/// twice, and (at link time) a registration without its function; the
/// project's registry test checks that each position is the name's own.

#include <cstddef>
#include <source_location>
#include <string_view>
#include <vector>

#include "runner/registered_test.hpp"

namespace suite {

/// Whether `name` is a test name: "native_" and lower-case letters, digits and underscores.
consteval bool is_test_name(std::string_view name) {
    constexpr std::string_view prefix = "native_";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

/// One registered test; made only by SUITE_TEST, at namespace scope, so that
/// it lives as long as the program.
class Registration {
public:
    Registration(const char* name, runner::TestBody body,
                 std::source_location at = std::source_location::current()) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    friend std::vector<runner::TestRecord> registry();
    runner::TestRecord record_;
    const Registration* next_;
};

/// Every registered test, ordered by name.
std::vector<runner::TestRecord> registry();

}  // namespace suite

/// Declares the test body that the next line defines, and registers it.
#define SUITE_TEST(name)                                                                                  \
    void name();                                                                                          \
    static_assert(::suite::is_test_name(#name),                                                           \
                  "a test is registered as SUITE_TEST(native_name), in lower-case letters, digits and underscores"); \
    [[maybe_unused]] const ::suite::Registration suite_registration_of_##name { #name, &name }
