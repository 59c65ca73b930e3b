# The new-test probe's one edit: the test source FROM with one test added
# before its end, its SUITE_TEST line and its body and nothing else, written
# to TO. The name sorts among the others.
#   cmake -D FROM=<suite/tests/native_zorl.cpp> -D TO=<copy> -P add_one_test.cmake
set(end "}  // namespace suite\n")
set(added [[
SUITE_TEST(native_added_probe);
void native_added_probe() {
    const auto home = make_test_home();
    const auto output = run_tool(tool_command(home).arg("stop").arg("--all"), "failed to run zorl stop --all");
    check_equal(output.code(), 0, "stop --all should exit 0");
}

]])
file(READ "${FROM}" text)
string(LENGTH "${text}" length)
string(LENGTH "${end}" end_length)
math(EXPR head_length "${length} - ${end_length}")
string(FIND "${text}" "${end}" at REVERSE)
if(NOT at EQUAL head_length)
  message(FATAL_ERROR "${FROM} does not end with the line `}  // namespace suite`, where the test goes")
endif()
string(SUBSTRING "${text}" 0 ${head_length} head)
file(WRITE "${TO}" "${head}${added}${end}")
