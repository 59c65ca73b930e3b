# Writes OUTPUT, a header with every test registered in SOURCE, in ascending
# byte order of the names: its body and the line and column of its name in its
# definition, so that each test record points at its own test.
# A test is registered by the line directly above its definition:
#   SUITE_TEST(native_name);
#   void native_name() {
# Usage: cmake -DSOURCE=... -DOUTPUT=... -P registered_tests.cmake

file(READ "${SOURCE}" content)
get_filename_component(source_name "${SOURCE}" NAME)
# Only whole lines matter here: neutralise the characters that CMake lists
# treat specially, then split at line ends.
string(REPLACE "\r" "" content "${content}")
string(REPLACE ";" "_" content "${content}")
string(REPLACE "[" "_" content "${content}")
string(REPLACE "]" "_" content "${content}")
string(REPLACE "\\" "_" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

# Reported as a compiler would, so that an editor can jump to the line.
function(stop line_number text)
  message(FATAL_ERROR "${SOURCE}:${line_number}: ${text}")
endfunction()

set(names "")
set(registered "")  # the name registered on the line before, if any
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(registered)
    if(NOT line STREQUAL "void ${registered}() {")
      math(EXPR registration_line "${line_number} - 1")
      stop(${registration_line} "SUITE_TEST(${registered}); must stand directly above `void ${registered}() {`")
    endif()
    set(line_of_${registered} ${line_number})
    set(registered "")
  elseif(line MATCHES "^SUITE_TEST")
    # The semicolon reads as "_" here.
    if(NOT line MATCHES "^SUITE_TEST\\((native_[a-z0-9_]+)\\)_$")
      set(form "`SUITE_TEST(native_name);`")
      stop(${line_number} "a test is registered as ${form}, in lower-case letters, digits and underscores")
    endif()
    set(registered "${CMAKE_MATCH_1}")
    if(DEFINED line_of_${registered})
      stop(${line_number} "${registered} is registered twice")
    endif()
    list(APPEND names "${registered}")
  elseif(line MATCHES "^void (native_[a-z0-9_]+)\\(\\) {")
    stop(${line_number} "${CMAKE_MATCH_1} has no `SUITE_TEST(${CMAKE_MATCH_1});` line above it and would never run")
  endif()
endforeach()
if(registered)
  stop(${line_number} "SUITE_TEST(${registered}); must stand directly above `void ${registered}() {`")
endif()
if(NOT names)
  message(FATAL_ERROR "${SOURCE}: no test is registered")
endif()

# The runner keeps the registry's order, which must be by name: byte order.
list(SORT names COMPARE STRING)
set(name_column 6)  # after "void "
set(declarations "")
set(entries "")
foreach(name IN LISTS names)
  string(APPEND declarations "void ${name}();\n")
  string(APPEND entries "    {\"${name}\", &${name}, ${line_of_${name}}, ${name_column}},\n")
endforeach()

set(text "// Generated from ${source_name} when the suite is built.
#pragma once

#include <cstddef>

namespace suite {

${declarations}
namespace registered {

struct Test {
    const char* name;
    void (*body)();
    std::size_t line;    ///< of the name in the test's definition
    std::size_t column;  ///< of the name's first character
};

inline constexpr Test tests[] = {
${entries}};

}  // namespace registered
}  // namespace suite
")

# Rewrite only on change, so that an edit elsewhere in the file does not
# rebuild the registry for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
