# Writes OUTPUT, a header with the line and column of every test's name in
# SOURCE, so that each test record points at its own definition.
# A test is a line of the form "void native_name() {".
# Usage: cmake -DSOURCE=... -DOUTPUT=... -P positions.cmake

file(READ "${SOURCE}" content)
# Only whole lines matter here: neutralise the characters that CMake lists
# treat specially, then split at line ends.
string(REPLACE ";" "_" content "${content}")
string(REPLACE "[" "_" content "${content}")
string(REPLACE "]" "_" content "${content}")
string(REPLACE "\\" "_" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(body "")
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "^(void )(native_[a-z_]+)\\(\\) {")
    string(LENGTH "${CMAKE_MATCH_1}" prefix)
    math(EXPR column "${prefix} + 1")
    string(APPEND body "inline constexpr SourceSpot ${CMAKE_MATCH_2}{${line_number}, ${column}};\n")
  endif()
endforeach()

set(text "// Generated from tests/native_zorl.cpp when the suite is built.\n#pragma once\n\n#include <cstddef>\n\nnamespace suite::positions {\n\nstruct SourceSpot {\n    std::size_t line;\n    std::size_t column;\n};\n\n${body}\n}  // namespace suite::positions\n")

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
