# Tests of the runner's command line, selection, shuffle, listing, result log
# and help text.
add_executable(cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli_options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_selection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_shuffle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_help_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_run_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_unsigned_number_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_steps_test.cpp
)
target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_tests PRIVATE runner GTest::gtest_main)
gtest_discover_tests(cli_tests)

# The demo program run as a child process.
add_executable(cli_command_line_test ${CMAKE_CURRENT_LIST_DIR}/cli_command_line_test.cpp)
target_include_directories(cli_command_line_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_command_line_test PRIVATE platform GTest::gtest_main)
target_compile_definitions(cli_command_line_test PRIVATE DEMO_SUITE="$<TARGET_FILE:runner_demo>")
add_dependencies(cli_command_line_test runner_demo)
gtest_discover_tests(cli_command_line_test)
