# Tests of the json and junit reports: the formatters driven directly, with jq
# and xmllint as independent readers, and whole runs of the demo suite and of
# the real suite's listing.
add_executable(report_tests
  ${CMAKE_CURRENT_LIST_DIR}/report_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_junit_test.cpp
)
target_link_libraries(report_tests PRIVATE runner GTest::gtest_main)
gtest_discover_tests(report_tests)

add_executable(report_run_test ${CMAKE_CURRENT_LIST_DIR}/report_run_test.cpp)
target_link_libraries(report_run_test PRIVATE platform GTest::gtest_main)
target_compile_definitions(report_run_test PRIVATE DEMO_SUITE="$<TARGET_FILE:runner_demo>")
add_dependencies(report_run_test runner_demo)
if(TARGET native_zorl)
  target_compile_definitions(report_run_test PRIVATE
    NATIVE_ZORL="$<TARGET_FILE:native_zorl>"
    NATIVE_ZORL_SOURCE="${CMAKE_SOURCE_DIR}/suite/tests/native_zorl.cpp")
  add_dependencies(report_run_test native_zorl)
endif()
gtest_discover_tests(report_run_test DISCOVERY_TIMEOUT 30)
