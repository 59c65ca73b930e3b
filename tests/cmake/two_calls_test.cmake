# Two calls of native_zorl_discover_tests on one target, each with its own
# prefix (two_calls_project/): both sets are registered under their own names,
# listed in their TEST_LIST, run with their own settings; a third call with a
# prefix taken already is refused with a message that says so. Then the
# package's message for a component that is not installed.
#   cmake -D PROJECT_DIR=... -D MODULE=... -D SMALL_SUITE=... -D WORK_DIR=...
#         -D GENERATOR=... -D MAKE_PROGRAM=... -D TOOLCHAIN_FILE=... -D EMULATOR=...
#         -D BUILD_DIR=... -D CONSUMER_DIR=... -P two_calls_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

unset_runner_settings(DISCOVERY_HIDE_DELTA DISCOVERY_EXTRA_TEST)

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(configure_args -S "${PROJECT_DIR}" -G "${GENERATOR}" "-DNATIVE_ZORL_MODULE=${MODULE}" "-DSMALL_SUITE=${SMALL_SUITE}")
append_build_tool_arguments(configure_args)

# The same prefix and suffix twice: refused when configuring, with the reason.
run(again "${CMAKE_COMMAND}" ${configure_args} -B "${WORK_DIR}/again" -DSAME_PREFIX_AGAIN=ON)
string(REGEX REPLACE "[ \n]+" " " again_output "${again_output}")
string(FIND "${again_output}" [[native_zorl_discover_tests: the tests of small_suite are registered already with TEST_PREFIX "ours." and TEST_SUFFIX " (release)": give each call on one target a TEST_PREFIX or TEST_SUFFIX of its own]] found)
if(again_result STREQUAL "0" OR found EQUAL -1)
  message(SEND_ERROR "A second call with the same prefix was not refused as it should be (${again_result}):\n${again_output}")
endif()

run(configure "${CMAKE_COMMAND}" ${configure_args} -B "${build}")
require_success(configure "Configuring the two-call project")
run(build "${CMAKE_COMMAND}" --build "${build}")
require_success(build "Building the two-call project")

set(ctest "${CMAKE_CTEST_COMMAND}" --test-dir "${build}")
run(names ${ctest} -N)
string(REGEX REPLACE "^[^\n]*\nTest project [^\n]*\n" "" names_output "${names_output}")
check_equal("ctest -N" "${names_output}" [[
  Test  #1: stand_in.alpha
  Test  #2: stand_in.alpha_two
  Test  #3: stand_in.beta_fails
  Test  #4: stand_in.delta_vanishes
  Test  #5: stand_in.epsilon_exits_badly
  Test  #6: stand_in.-dash
  Test  #7: stand_in.odd [name]; with ]=] and "quotes"
  Test  #8: stand_in.gamma_ignored
  Test  #9: ours.alpha (release)
  Test #10: ours.alpha_two (release)
  Test #11: ours.beta_fails (release)
  Test #12: ours.delta_vanishes (release)
  Test #13: ours.epsilon_exits_badly (release)
  Test #14: ours.-dash (release)
  Test #15: ours.odd [name]; with ]=] and "quotes" (release)
  Test #16: ours.gamma_ignored (release)

Total Tests: 16
]])

# TEST_LIST, given and by default: a ";" inside a name stays in its element.
file(READ "${build}/lists.txt" lists)
set(expected_lists "")
foreach(prefix_suffix "stand_in.|" "ours.| (release)")
  string(REPLACE "|" ";" prefix_suffix "${prefix_suffix}")
  list(GET prefix_suffix 0 prefix)
  list(LENGTH prefix_suffix parts)
  set(suffix "")
  if(parts GREATER 1)
    list(GET prefix_suffix 1 suffix)
  endif()
  set(line "")
  foreach(name alpha alpha_two beta_fails delta_vanishes epsilon_exits_badly -dash
               "odd [name]\\; with ]=] and \"quotes\"" gamma_ignored)
    string(APPEND line "${prefix}${name}${suffix};")
  endforeach()
  string(REGEX REPLACE ";$" "\n" line "${line}")
  string(APPEND expected_lists "${line}")
endforeach()
check_equal("the TEST_LIST variables" "${lists}" "${expected_lists}")

# Both sets run, each the suite test of its name, each with its own tool.
run(alphas ${ctest} -R "alpha" -V)
check_equal("ctest -R alpha, exit code" "${alphas_result}" "0")
foreach(expected
    "1: Test command: [^\n]*small_suite[^ ]* \"--exact\" \"--\" \"alpha\""
    [[1:  NATIVE_ZORL_TOOL=/tools/stand_in/zorl]]
    "9: Test command: [^\n]*small_suite[^ ]* \"--exact\" \"--\" \"alpha\""
    [[9:  NATIVE_ZORL_TOOL=/tools/ours/zorl]]
    [[Test +#1: stand_in\.alpha \.+ +Passed]]
    [[Test +#2: stand_in\.alpha_two \.+ +Passed]]
    [[Test +#9: ours\.alpha \(release\) \.+ +Passed]]
    [[Test +#10: ours\.alpha_two \(release\) \.+ +Passed]]
    [[100% tests passed, 0 tests failed out of 4]])
  if(NOT alphas_output MATCHES "${expected}")
    message(SEND_ERROR "ctest -R alpha -V lacks ${expected}:\n${alphas_output}")
  endif()
endforeach()

# A package installed without the stand-in, asked for it.
if(BUILD_DIR)
  run(install "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component suite --prefix "${WORK_DIR}/prefix")
  require_success(install "Installing the suite alone")
  file(GLOB config_dir "${WORK_DIR}/prefix/lib*/cmake/native_zorl")
  run(consumer "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
      "-Dnative_zorl_DIR=${config_dir}")
  string(REGEX REPLACE "[ \n]+" " " consumer_output "${consumer_output}")
  string(FIND "${consumer_output}" "The component stand_in (the stand-in zorl, native_zorl::zorl) is not installed in ${WORK_DIR}/prefix: install it with `cmake --install <build> --component stand_in`, or leave it out and give the suite your own zorl (NATIVE_ZORL_TOOL)." found)
  if(consumer_result STREQUAL "0" OR found EQUAL -1)
    message(SEND_ERROR "find_package does not name the missing component (${consumer_result}):\n${consumer_output}")
  endif()
endif()
