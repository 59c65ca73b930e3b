# What the CMake-script tests share: checking a value, running a command, and
# requiring that it succeeded. include()d by each of them.

function(check_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${what}:\n--- got ---\n${actual}\n--- expected ---\n${expected}\n---")
  endif()
endfunction()

# Removes from this script's environment, and so from every run it makes,
# the settings the runner reads (the list the C++ tests share:
# tests/runner/runner_settings.inc) and the names in ARGN.
function(unset_runner_settings)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../runner/runner_settings.inc" lines REGEX "^\"[A-Z_]+\",$")
  list(TRANSFORM lines REPLACE "^\"([A-Z_]+)\",$" "\\1")
  if(NOT lines)
    message(FATAL_ERROR "no settings in tests/runner/runner_settings.inc")
  endif()
  foreach(setting IN LISTS lines ARGN)
    unset(ENV{${setting}})
  endforeach()
endfunction()

# Runs a command; its exit code and its output (both streams) land in
# <prefix>_result and <prefix>_output.
function(run prefix)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "\r\n" "\n" output "${output}")
  set(${prefix}_result "${result}" PARENT_SCOPE)
  set(${prefix}_output "${output}" PARENT_SCOPE)
endfunction()

function(require_success prefix what)
  if(NOT ${prefix}_result STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${${prefix}_result}):\n${${prefix}_output}")
  endif()
endfunction()

# The build tool and toolchain the test was given, as configure arguments
# appended to the list `out`.
function(append_build_tool_arguments out)
  set(arguments ${${out}})
  if(MAKE_PROGRAM)
    list(APPEND arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
  endif()
  if(TOOLCHAIN_FILE)
    list(APPEND arguments "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  endif()
  set(${out} "${arguments}" PARENT_SCOPE)
endfunction()
