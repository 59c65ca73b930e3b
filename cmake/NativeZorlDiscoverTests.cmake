# native_zorl_discover_tests(<target>
#     [LABELS <label>...]
#     [EXTRA_ARGS <arg>...]
#     [PROPERTIES <name> <value>...]
#     [WORKING_DIRECTORY <dir>]
#     [DISCOVERY_TIMEOUT <seconds>]
#     [TEST_PREFIX <prefix>]
#     [TEST_SUFFIX <suffix>]
#     [TEST_LIST <variable>])
#
# Registers every test of a suite program as a ctest test of its own. The
# tests are read from the program's own listing (`--list`) by the default build
# (`cmake --build`) whenever the program or these settings change, so the list
# is never kept by hand. <target> is an executable built in this project or an
# imported one (`native_zorl::native_zorl` from find_package(native_zorl)). When cross-compiling, the listing and the
# tests run through the target's CROSSCOMPILING_EMULATOR (or
# CMAKE_CROSSCOMPILING_EMULATOR).
#
# Each ctest test bears the suite test's name and runs the program with
# `--exact`, so that it runs that one test and nothing else; it fails when the
# program fails or when its summary shows that no test was selected, and it is
# reported as skipped when the suite test is ignored. Tests are labelled
# `suite` and the LABELS given.
#
#   EXTRA_ARGS         passed to the listing and to every test run (`--test-threads 1`,
#                      `--skip <filter>`); not `--exact`, `--list` or report formats.
#   PROPERTIES         test properties set on every test, for instance
#                      `TIMEOUT 120` or `ENVIRONMENT NATIVE_ZORL_TOOL=$<TARGET_FILE:zorl>`.
#   WORKING_DIRECTORY  where the program runs; default: the current binary directory.
#   DISCOVERY_TIMEOUT  seconds the listing may take; default 60 (a first start
#                      under an emulator can be slow).
#   TEST_PREFIX, TEST_SUFFIX
#                      put before and after each suite test's name in the ctest
#                      test's name (the run still selects the suite test by its
#                      own name).
#   TEST_LIST          the variable that holds the ctest names of these tests, in
#                      ctest's scope (test include files); default <target>_TESTS.
#
# The function may be called several times for one target, to run the suite
# against several tools, say: each call needs a TEST_PREFIX or TEST_SUFFIX of
# its own, as ctest names must differ.
#
#   native_zorl_discover_tests(native_zorl::native_zorl TEST_PREFIX "stand_in."
#     PROPERTIES ENVIRONMENT "NATIVE_ZORL_TOOL=$<TARGET_FILE:native_zorl::zorl>")
#   native_zorl_discover_tests(native_zorl::native_zorl TEST_PREFIX "ours."
#     PROPERTIES ENVIRONMENT "NATIVE_ZORL_TOOL=$<TARGET_FILE:our_zorl>")
#
# Generator expressions are allowed in every argument but the target.
include_guard(GLOBAL)

function(native_zorl_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "WORKING_DIRECTORY;DISCOVERY_TIMEOUT;TEST_PREFIX;TEST_SUFFIX;TEST_LIST" "LABELS;EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "native_zorl_discover_tests: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "native_zorl_discover_tests: ${target} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  list(PREPEND arg_LABELS suite)
  list(REMOVE_DUPLICATES arg_LABELS)
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST "${target}_TESTS")
  endif()

  # One call per prefix and suffix on a target (its alias counts as the
  # target); later calls get files and a build target of their own.
  set(program_target "${target}")
  get_property(aliased TARGET ${target} PROPERTY ALIASED_TARGET)
  if(aliased)
    set(program_target "${aliased}")
  endif()
  string(MAKE_C_IDENTIFIER "${program_target}" program_id)
  get_property(calls GLOBAL PROPERTY _NATIVE_ZORL_DISCOVERY_CALLS_${program_id})
  set(naming "prefix [${arg_TEST_PREFIX}], suffix [${arg_TEST_SUFFIX}]")
  foreach(call IN LISTS calls)
    if(call STREQUAL naming)
      message(FATAL_ERROR "native_zorl_discover_tests: the tests of ${target} are registered already with "
        "TEST_PREFIX \"${arg_TEST_PREFIX}\" and TEST_SUFFIX \"${arg_TEST_SUFFIX}\": give each call on one "
        "target a TEST_PREFIX or TEST_SUFFIX of its own")
    endif()
  endforeach()
  list(LENGTH calls earlier_calls)
  set_property(GLOBAL APPEND PROPERTY _NATIVE_ZORL_DISCOVERY_CALLS_${program_id} "${naming}")
  set(call_suffix "")
  if(earlier_calls GREATER 0)
    math(EXPR call_number "${earlier_calls} + 1")
    set(call_suffix "_${call_number}")
  endif()

  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
  endif()

  # Imported targets carry "::", which no file name on Windows may hold.
  string(MAKE_C_IDENTIFIER "${target}" stem)
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${stem}_suite_tests${call_suffix}")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(tests_file "${stem}-$<CONFIG>.cmake")
    # Read by ctest, which knows the configuration only when it runs.
    set(tests_file_for_ctest "${stem}-\${CTEST_CONFIGURATION_TYPE}.cmake")
  else()
    set(tests_file "${stem}.cmake")
    set(tests_file_for_ctest "${tests_file}")
  endif()
  set(settings_file "${stem}_settings-$<CONFIG>.cmake")

  # The settings go through a generated file rather than the command line:
  # lists, quotes and generator expressions arrive unharmed.
  set(suite_program "$<TARGET_FILE:${target}>")
  set(suite_emulator "${emulator}")
  set(suite_labels "${arg_LABELS}")
  set(suite_extra_args "${arg_EXTRA_ARGS}")
  set(suite_properties "${arg_PROPERTIES}")
  set(suite_working_directory "${arg_WORKING_DIRECTORY}")
  set(suite_discovery_timeout "${arg_DISCOVERY_TIMEOUT}")
  set(suite_tests_file "${tests_file}")
  set(suite_test_prefix "${arg_TEST_PREFIX}")
  set(suite_test_suffix "${arg_TEST_SUFFIX}")
  set(suite_test_list "${arg_TEST_LIST}")
  set(settings "")
  foreach(name program emulator labels extra_args properties working_directory discovery_timeout tests_file
               test_prefix test_suffix test_list)
    string(APPEND settings "set(suite_${name} [==========[${suite_${name}}]==========])\n")
  endforeach()
  file(GENERATE OUTPUT "${settings_file}" CONTENT "${settings}")

  get_property(imported TARGET ${target} PROPERTY IMPORTED)
  if(imported)
    set(program_dependency "$<TARGET_FILE:${target}>")
  else()
    set(program_dependency ${target})
  endif()
  # Found beside this file when called: a variable set as this file is
  # included would not reach a caller in a parent directory (add_subdirectory,
  # FetchContent).
  set(list_tests_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NativeZorlListTests.cmake")
  add_custom_command(
    OUTPUT "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "NATIVE_ZORL_DISCOVERY_SETTINGS=${settings_file}"
            -P "${list_tests_script}"
    DEPENDS ${program_dependency} "${settings_file}" "${list_tests_script}"
    COMMENT "Listing the tests of ${target}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${target}_discover_tests${call_suffix}" discovery_target)
  add_custom_target(${discovery_target} ALL DEPENDS "${tests_file}")

  # Until the listing is made there is nothing to include: a failing
  # placeholder says what to build, rather than a run with no tests. The
  # program alone may be built already (a build of just that target).
  set(placeholder "[==[${arg_TEST_PREFIX}${target}_NOT_LISTED${arg_TEST_SUFFIX}]==]")
  set(include_file "${stem}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file_for_ctest}\")\n"
    "  include(\"${tests_file_for_ctest}\")\n"
    "else()\n"
    "  add_test(${placeholder} [==[${CMAKE_COMMAND}]==] -E echo [==[the tests of ${target} are not listed yet: "
    "build the project, or at least its target ${discovery_target}, then run ctest]==])\n"
    "  set_tests_properties(${placeholder} PROPERTIES\n"
    "    LABELS [==[${arg_LABELS}]==] FAIL_REGULAR_EXPRESSION [==[are not listed yet]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
