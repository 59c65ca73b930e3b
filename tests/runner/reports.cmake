# Tests of the json, junit and HTML reports: the formatters driven directly,
# with jq, xmllint (against junit.xsd), junitparser and xml2js as independent
# readers, and whole runs of the demo suite.
# The readers that npm gives (xml2js, @actions/core) are looked for in
# NATIVE_ZORL_NPM_CHECKERS (scripts/ensure-npm-checkers puts them there);
# their tests are skipped without them.
set(NATIVE_ZORL_NPM_CHECKERS "${CMAKE_BINARY_DIR}/npm-checkers" CACHE PATH
    "Where `npm install --prefix` put the npm packages that read our reports")
add_executable(report_tests
  ${CMAKE_CURRENT_LIST_DIR}/report_html_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_junit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_junit_file_test.cpp
)
target_link_libraries(report_tests PRIVATE runner GTest::gtest_main)
target_compile_definitions(report_tests PRIVATE JUNIT_SCHEMA="${CMAKE_CURRENT_LIST_DIR}/junit.xsd"
                           NPM_CHECKERS="${NATIVE_ZORL_NPM_CHECKERS}")
gtest_discover_tests(report_tests)

add_executable(report_run_test ${CMAKE_CURRENT_LIST_DIR}/report_run_test.cpp)
target_link_libraries(report_run_test PRIVATE platform GTest::gtest_main)
target_compile_definitions(report_run_test PRIVATE DEMO_SUITE="$<TARGET_FILE:runner_demo>")
add_dependencies(report_run_test runner_demo)
gtest_discover_tests(report_run_test DISCOVERY_TIMEOUT 30)

# The CI reports beside the console's: GitHub Actions workflow commands and the
# job summary.
add_executable(report_ci_tests
  ${CMAKE_CURRENT_LIST_DIR}/report_github_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_step_summary_test.cpp
)
target_link_libraries(report_ci_tests PRIVATE runner GTest::gtest_main)
target_compile_definitions(report_ci_tests PRIVATE NPM_CHECKERS="${NATIVE_ZORL_NPM_CHECKERS}")
gtest_discover_tests(report_ci_tests PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The CI reports of whole runs of the suite against the scripted fake tool. It
# counts the suite's tests, so it is linked into each set of the programs built
# from the test source (tests/suite/CMakeLists.txt), where ctest finds it.
add_library(report_ci_run_test_bodies OBJECT ${CMAKE_CURRENT_LIST_DIR}/report_ci_run_test.cpp)
target_include_directories(report_ci_run_test_bodies PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(report_ci_run_test_bodies PRIVATE platform GTest::gtest)
target_compile_definitions(report_ci_run_test_bodies PRIVATE NATIVE_ZORL_PAGES="$<TARGET_FILE:native_zorl_pages>")
