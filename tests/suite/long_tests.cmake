# Read by ctest after the discovered tests of suite_tests (their names are in
# suite_tests_TESTS): the one that waits a minute for the slow-test notice
# starts among the first, and has three times that minute to finish in, as a
# sanitizer build on a busy machine may need.
set(slow_notice_test ToolTimeoutSetting.ADefaultBoundLetsASlowToolPassAfterTheNotice)
list(FIND suite_tests_TESTS ${slow_notice_test} slow_notice_at)
if(NOT slow_notice_at EQUAL -1)
  set_tests_properties(${slow_notice_test} PROPERTIES COST 800 TIMEOUT 180)
endif()
