# Tests of the json, junit and HTML reports: the formatters driven directly, with jq
# and xmllint as independent readers, and whole runs of the demo suite.
add_executable(report_tests
  ${CMAKE_CURRENT_LIST_DIR}/report_html_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_junit_test.cpp
)
target_link_libraries(report_tests PRIVATE runner GTest::gtest_main)
gtest_discover_tests(report_tests)

add_executable(report_run_test ${CMAKE_CURRENT_LIST_DIR}/report_run_test.cpp)
target_link_libraries(report_run_test PRIVATE platform GTest::gtest_main)
target_compile_definitions(report_run_test PRIVATE DEMO_SUITE="$<TARGET_FILE:runner_demo>")
add_dependencies(report_run_test runner_demo)
gtest_discover_tests(report_run_test DISCOVERY_TIMEOUT 30)
