# The build-time step of native_zorl_discover_tests: runs a suite program's
# listing and writes the ctest file that registers each listed test.
#   cmake -D NATIVE_ZORL_DISCOVERY_SETTINGS=<settings file> -P NativeZorlListTests.cmake
cmake_minimum_required(VERSION 3.25)

include("${NATIVE_ZORL_DISCOVERY_SETTINGS}")

# `text` as one bracket argument, whatever brackets and quotes it holds.
function(_native_zorl_bracket out text)
  set(equals "")
  string(FIND "${text}]" "]${equals}]" clash)
  while(NOT clash EQUAL -1)
    string(APPEND equals "=")
    string(FIND "${text}]" "]${equals}]" clash)
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

function(_native_zorl_brackets out)
  set(arguments "")
  foreach(value IN LISTS ARGN)
    _native_zorl_bracket(argument "${value}")
    string(APPEND arguments " ${argument}")
  endforeach()
  set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

execute_process(
  COMMAND ${suite_emulator} "${suite_program}" --list ${suite_extra_args}
  WORKING_DIRECTORY "${suite_working_directory}"
  TIMEOUT ${suite_discovery_timeout}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "Listing the tests of ${suite_program} failed (${result}):\n${listing}${errors}")
endif()

# The summary of a run with nothing selected, and of a run whose one test is
# ignored. A colour escape may surround the "ok". No ";" : ctest would read
# the property as a list of expressions.
set(nothing_selected [[test result: [^ ]*ok[^.]*\. 0 passed. 0 failed. 0 ignored.]])
set(ignored [[test result: [^ ]*ok[^.]*\. 0 passed. 0 failed. 1 ignored.]])

_native_zorl_brackets(command ${suite_emulator} "${suite_program}" --exact ${suite_extra_args} --)
_native_zorl_bracket(labels "${suite_labels}")
_native_zorl_bracket(working_directory "${suite_working_directory}")
_native_zorl_bracket(nothing_selected "${nothing_selected}")
_native_zorl_bracket(ignored "${ignored}")
set(properties " LABELS ${labels} WORKING_DIRECTORY ${working_directory}")
string(APPEND properties " FAIL_REGULAR_EXPRESSION ${nothing_selected} SKIP_REGULAR_EXPRESSION ${ignored}")
_native_zorl_brackets(user_properties ${suite_properties})

set(content "# The tests of ${suite_program}, from its listing; rewritten when it changes.\n")
_native_zorl_bracket(test_list "${suite_test_list}")
string(APPEND content "set(${test_list})\n")
# Lines are taken one by one rather than as a CMake list: a name may hold
# semicolons and brackets.
string(REPLACE "\r\n" "\n" rest "${listing}")
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  # "<name>: test" or "<name>: benchmark"; the foot ("3 tests, 0 benchmarks") ends otherwise.
  if(NOT line MATCHES "^(.+): (test|benchmark)$")
    continue()
  endif()
  _native_zorl_bracket(name "${CMAKE_MATCH_1}")
  set(full_name "${suite_test_prefix}${CMAKE_MATCH_1}${suite_test_suffix}")
  _native_zorl_bracket(ctest_name "${full_name}")
  # A ";" in a name stays inside its list element.
  string(REPLACE ";" "\\;" listed_name "${full_name}")
  _native_zorl_bracket(listed_name "${listed_name}")
  # The name follows "--", so that one starting with "-" is a name and not an option.
  string(APPEND content
    "add_test(${ctest_name}${command} ${name})\n"
    "set_tests_properties(${ctest_name} PROPERTIES${properties}${user_properties})\n"
    "list(APPEND ${test_list} ${listed_name})\n")
endwhile()

file(WRITE "${suite_tests_file}.new" "${content}")
file(RENAME "${suite_tests_file}.new" "${suite_tests_file}")
