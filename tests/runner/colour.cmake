# Tests of colour: terminal descriptions, the parameter language, and coloured
# runs of the demo suite. tic, tput and tmux, when installed, serve as
# independent oracles; the tests that need them skip without.
# A Windows build (run under wine when cross-built) cannot start them.
if(NOT WIN32)
  find_program(TIC_PROGRAM tic)
  find_program(TPUT_PROGRAM tput)
  find_program(TMUX_PROGRAM tmux)
endif()
foreach(tool TIC_PROGRAM TPUT_PROGRAM TMUX_PROGRAM)
  if(NOT ${tool})
    set(${tool} "")
  endif()
endforeach()

add_executable(colour_tests
  ${CMAKE_CURRENT_LIST_DIR}/colour_terminfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/colour_expand_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/colour_run_test.cpp
)
target_include_directories(colour_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(colour_tests PRIVATE runner GTest::gtest_main)
target_compile_definitions(colour_tests PRIVATE
  DEMO_SUITE="$<TARGET_FILE:runner_demo>"
  TIC_PROGRAM="${TIC_PROGRAM}"
  TPUT_PROGRAM="${TPUT_PROGRAM}"
  TMUX_PROGRAM="${TMUX_PROGRAM}"
)
add_dependencies(colour_tests runner_demo)
gtest_discover_tests(colour_tests PROPERTIES TIMEOUT 120)
