# Registers the tests of small_suite through native_zorl_discover_tests in a
# project of its own (discovery_project/), builds it and runs ctest the ways
# CI does, comparing what ctest reports with what each test must give.
#   cmake -D PROJECT_DIR=... -D MODULE=... -D SMALL_SUITE=... -D WORK_DIR=...
#         -D GENERATOR=... -D MAKE_PROGRAM=... -D TOOLCHAIN_FILE=... -D EMULATOR=...
#         -P discovery_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

# The runner's own settings in the caller's environment would change the runs,
# and so would the small suite's.
unset_runner_settings(DISCOVERY_HIDE_DELTA DISCOVERY_EXTRA_TEST)

# The lines of `text` that match `regex`, each rewritten by `replacement`.
# Line by line rather than as a CMake list: names hold semicolons and brackets.
function(matching_lines out text regex replacement)
  set(result "")
  set(rest "${text}")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endif()
    if(line MATCHES "${regex}")
      string(REGEX REPLACE "${regex}" "${replacement}" line "${line}")
      string(APPEND result "${line}\n")
    endif()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# A copy, so that touching it stands for a rebuild of the program.
get_filename_component(suite_name "${SMALL_SUITE}" NAME)
set(suite "${WORK_DIR}/${suite_name}")
file(COPY_FILE "${SMALL_SUITE}" "${suite}")

set(configure_args -S "${PROJECT_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DNATIVE_ZORL_MODULE=${MODULE}" "-DSMALL_SUITE=${suite}")
append_build_tool_arguments(configure_args)
run(configure "${CMAKE_COMMAND}" ${configure_args})
require_success(configure "Configuring the discovery project")

set(ctest "${CMAKE_CTEST_COMMAND}" --test-dir "${build}")

# Before the first build: one placeholder test, which fails and says why.
run(unbuilt ${ctest} --output-on-failure)
check_equal("ctest before the build, exit code" "${unbuilt_result}" "8")
string(FIND "${unbuilt_output}" "the tests of small_suite are not listed yet: build the project, or at least its target small_suite_discover_tests, then run ctest" found)
if(found EQUAL -1)
  message(SEND_ERROR "ctest before the build does not say why it fails:\n${unbuilt_output}")
endif()

run(build "${CMAKE_COMMAND}" --build "${build}")
require_success(build "Building the discovery project")

# Every listed test, in the program's order, hard names included.
run(names ${ctest} -N)
string(REGEX REPLACE "^[^\n]*\nTest project [^\n]*\n" "" names_output "${names_output}")
check_equal("ctest -N" "${names_output}" [[
  Test #1: alpha
  Test #2: alpha_two
  Test #3: beta_fails
  Test #4: delta_vanishes
  Test #5: epsilon_exits_badly
  Test #6: -dash
  Test #7: odd [name]; with ]=] and "quotes"
  Test #8: gamma_ignored

Total Tests: 8
]])

# The command of one test: the exact-name filter, the extra arguments, the
# name after "--"; the labels.
run(command ${ctest} -N -V -R "^alpha$")
string(REGEX MATCH "1: Test command: [^\n]*\n" command_line "${command_output}")
string(REGEX MATCH "Labels: [^\n]*\n" labels_line "${command_output}")
# ctest shows the first word of the command bare and the others quoted.
set(command_words ${EMULATOR} "${suite}")
list(POP_FRONT command_words first_word)
list(TRANSFORM command_words PREPEND " \"")
list(TRANSFORM command_words APPEND "\"")
list(JOIN command_words "" command_words)
check_equal("command of alpha" "${command_line}${labels_line}"
  "1: Test command: ${first_word}${command_words} \"--exact\" \"--test-threads\" \"1\" \"--\" \"alpha\"\nLabels: demo suite\n")

# One test by name runs that test alone, not alpha_two as well.
run(alone ${ctest} -R "^alpha$" -V)
check_equal("ctest -R ^alpha$, exit code" "${alone_result}" "0")
# The suite's own lines only, not ctest's.
matching_lines(alone_lines "${alone_output}" "^1: (|running .*|test .*)$" "\\0")
string(REGEX REPLACE "finished in [0-9.]+s" "finished in T" alone_lines "${alone_lines}")
check_equal("output of ctest -R ^alpha$ -V" "${alone_lines}" [[
1: 
1: running 1 test
1: test alpha ... ok
1: 
1: test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; finished in T
1: 
]])

# Everything at once, as CI runs it, with delta_vanishes gone from the program
# since the listing.
set(ENV{DISCOVERY_HIDE_DELTA} 1)
run(all ${ctest} -L suite -j 4 --output-on-failure --output-junit "${WORK_DIR}/junit.xml")
unset(ENV{DISCOVERY_HIDE_DELTA})
check_equal("ctest -L suite -j 4, exit code" "${all_result}" "8")
string(FIND "${all_output}" "% tests passed" summary_start)
string(SUBSTRING "${all_output}" ${summary_start} -1 summary)
matching_lines(summary "${summary}" "^.+$" "\\0")
string(REGEX REPLACE "[0-9.]+ sec" "T sec" summary "${summary}")
check_equal("summary of ctest -L suite -j 4" "${summary}" [[
% tests passed, 3 tests failed out of 8
Label Time Summary:
demo     =   T sec*proc (8 tests)
suite    =   T sec*proc (8 tests)
Total Test time (real) =   T sec
The following tests did not run:
	  8 - gamma_ignored (Skipped)
The following tests FAILED:
	  3 - beta_fails (Failed)
	  4 - delta_vanishes (Failed)
	  5 - epsilon_exits_badly (Failed)
Errors while running CTest
]])

# --output-on-failure shows the failed test's whole failure block.
string(REGEX REPLACE "thread 'beta_fails' \\([0-9]+\\)" "thread 'beta_fails' (ID)" all_output "${all_output}")
string(REGEX REPLACE "finished in [0-9.]+s" "finished in T" all_output "${all_output}")
set(failure_block [[
running 1 test
test beta_fails ... FAILED

failures:

---- beta_fails stdout ----

thread 'beta_fails' (ID) panicked at small\small_suite.cpp:17:5:
expected 1, got 2
note: run with `BACKTRACE=1` environment variable to display a backtrace


failures:
    beta_fails

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 6 filtered out; finished in T
]])
string(FIND "${all_output}" "${failure_block}" found)
if(found EQUAL -1)
  message(SEND_ERROR "The output of ctest --output-on-failure lacks the failure block of beta_fails:\n${all_output}")
endif()

# The JUnit report: one test case per suite test.
file(READ "${WORK_DIR}/junit.xml" junit)
matching_lines(cases "${junit}" "^.*<testcase name=\"([^\"]*)\".* status=\"([a-z]+)\">$" "\\1: \\2")
check_equal("test cases of the JUnit report" "${cases}" [[
alpha: run
alpha_two: run
beta_fails: fail
delta_vanishes: fail
epsilon_exits_badly: fail
-dash: run
odd [name]; with ]=] and &quot;quotes&quot;: run
gamma_ignored: notrun
]])

run(labels ${ctest} --print-labels)
string(REGEX REPLACE "^[^\n]*\nTest project [^\n]*\n" "" labels_output "${labels_output}")
check_equal("ctest --print-labels" "${labels_output}" "All Labels:\n  demo\n  suite\n")

# A new build of the program is listed again.
set(ENV{DISCOVERY_EXTRA_TEST} 1)
file(TOUCH "${suite}")
run(rebuild "${CMAKE_COMMAND}" --build "${build}")
unset(ENV{DISCOVERY_EXTRA_TEST})
require_success(rebuild "Building the discovery project again")
run(relisted ${ctest} -N -R "^zeta_added$")
string(REGEX MATCH "Test #[0-9]+: [^\n]*" relisted "${relisted_output}")
check_equal("ctest -N after the rebuild" "${relisted}" "Test #9: zeta_added")
