# The build step that reads the test registrations: the header it writes for a
# good source, and the error that stops the build for each kind of mistake.
# Usage: cmake -DGENERATOR=<registered_tests.cmake> -DWORK=<scratch directory> -P registered_tests_test.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

# Runs the generator on `source`; sets result, header and error in the caller.
function(generate label source)
  file(WRITE "${WORK}/${label}.cpp" "${source}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${WORK}/${label}.cpp -DOUTPUT=${WORK}/${label}.hpp
                          -P "${GENERATOR}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  set(header "")
  if(EXISTS "${WORK}/${label}.hpp")
    file(READ "${WORK}/${label}.hpp" header)
  endif()
  # CMake wraps and indents a message: compare its words.
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(result "${result}" PARENT_SCOPE)
  set(header "${header}" PARENT_SCOPE)
  set(error "${error}" PARENT_SCOPE)
endfunction()

function(expect_failure label source message)
  generate(${label} "${source}")
  string(FIND "${error}" "${WORK}/${label}.cpp:${message}" at)
  if(result EQUAL 0 OR at EQUAL -1 OR NOT header STREQUAL "")
    message(SEND_ERROR "${label}: expected the build to stop with\n  ${WORK}/${label}.cpp:${message}\n"
                       "got status ${result}, header '${header}' and\n  ${error}")
  endif()
endfunction()

# Registered out of name order, a helper with a test-like name, a line ending in
# CR LF, and characters that a CMake list treats specially in a body.
set(two_tests "SUITE_TEST(native_setup);\nvoid native_setup() {\n    check(a[0] == ';', \"\\\\\");\n}\n\n")
string(APPEND two_tests "namespace {\nvoid native_helper(int) {}\n}\n")
string(APPEND two_tests "SUITE_TEST(native_deliver_2);\r\nvoid native_deliver_2() {\r\n}\n")
generate(good "${two_tests}")
set(expected_header [[// Generated from good.cpp when the suite is built.
#pragma once

#include <cstddef>

namespace suite {

void native_deliver_2();
void native_setup();

namespace registered {

struct Test {
    const char* name;
    void (*body)();
    std::size_t line;    ///< of the name in the test's definition
    std::size_t column;  ///< of the name's first character
};

inline constexpr Test tests[] = {
    {"native_deliver_2", &native_deliver_2, 10, 6},
    {"native_setup", &native_setup, 2, 6},
};

}  // namespace registered
}  // namespace suite
]])
if(NOT result EQUAL 0 OR NOT header STREQUAL expected_header)
  message(SEND_ERROR "good: status ${result}, error '${error}', header:\n${header}")
endif()

expect_failure(not_followed "SUITE_TEST(native_a);\n\nvoid native_a() {\n}\n"
               "1: SUITE_TEST(native_a); must stand directly above `void native_a() {`")
expect_failure(other_name "SUITE_TEST(native_a);\nvoid native_b() {\n}\n"
               "1: SUITE_TEST(native_a); must stand directly above `void native_a() {`")
expect_failure(at_the_end "void f() {}\nSUITE_TEST(native_a);"
               "2: SUITE_TEST(native_a); must stand directly above `void native_a() {`")
expect_failure(twice "SUITE_TEST(native_a);\nvoid native_a() {\n}\nSUITE_TEST(native_a);\nvoid native_a() {\n}\n"
               "4: native_a is registered twice")
expect_failure(bad_name "SUITE_TEST(Native_a);\nvoid Native_a() {\n}\n"
               "1: a test is registered as `SUITE_TEST(native_name);`, in lower-case letters, digits and underscores")
expect_failure(unregistered "SUITE_TEST(native_a);\nvoid native_a() {\n}\nvoid native_b() {\n}\n"
               "4: native_b has no `SUITE_TEST(native_b);` line above it and would never run")
expect_failure(none "void f() {}\n" " no test is registered")
