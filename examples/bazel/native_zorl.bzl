"""The end-to-end suite of zorl as a Bazel test target.

    load("//:native_zorl.bzl", "native_zorl_test")

    native_zorl_test(
        name = "zorl_end_to_end",
        suite = "@native_zorl//:bin/native_zorl",
        tool = "//cmd/zorl",
        shard_count = 3,
    )

The suite program and the zorl to test are both data of the test, so that
Bazel tests again when either changes, and both come from the test's runfiles.
The suite receives the tool's absolute path as NATIVE_ZORL_TOOL; for one run,
`bazel test --test_env=NATIVE_ZORL_TOOL=/absolute/path/to/zorl` names another.
Bazel's test protocol (shards, XML_OUTPUT_FILE, TEST_TMPDIR,
TEST_UNDECLARED_OUTPUTS_DIR, TEST_INFRASTRUCTURE_FAILURE_FILE,
--test_runner_fail_fast, --test_filter, ...) reaches the suite as Bazel sets it.
The wrapper is a shell script: the rule needs the shell Bazel runs sh_test with.
"""

# Resolved against the repository of this file, so that a workspace can load
# the rule from another repository. Bazel takes absolute labels only here:
# with both files copied into a package of your own, name it here, e.g.
# Label("//tools/native_zorl:run_suite.sh"), and export run_suite.sh there.
_WRAPPER = Label("//:run_suite.sh")

# How the wrapper learns where the suite and the tool sit in the runfiles.
_SUITE_VARIABLE = "NATIVE_ZORL_SUITE_IN_RUNFILES"
_TOOL_VARIABLE = "NATIVE_ZORL_TOOL_IN_RUNFILES"

def native_zorl_test(name, suite, tool, shard_count = None, env = {}, args = [], data = [], **kwargs):
    """Runs the suite against a zorl executable as one Bazel test.

    Args:
      name: the test target's name.
      suite: label of the suite program (native_zorl).
      tool: label of the zorl executable to test: a file or a target with one
        executable output, such as a cc_binary.
      shard_count: the number of shards to split the suite's tests across;
        each shard keeps its own test.xml.
      env: more environment for the suite, such as NATIVE_ZORL_TOOL_TIMEOUT or
        NATIVE_ZORL_KEEP_HOMES (the tool is given as `tool`).
      args: arguments for the suite, such as test name filters or --skip.
      data: more files that the suite or the tool needs when it runs.
      **kwargs: what every test rule takes: size, timeout, tags, visibility, ...
    """
    for variable in ["NATIVE_ZORL_TOOL", _SUITE_VARIABLE, _TOOL_VARIABLE]:
        if variable in env:
            fail("native_zorl_test sets %s itself: give the zorl to test as `tool`" % variable)

    # A test that fails is a fault to find: a rerun that passes would hide it.
    if kwargs.get("flaky"):
        fail("native_zorl_test runs each test once: find why it fails instead of marking it flaky")

    suite_env = dict(env)
    suite_env[_SUITE_VARIABLE] = "$(rootpath %s)" % suite
    suite_env[_TOOL_VARIABLE] = "$(rootpath %s)" % tool
    native.sh_test(
        name = name,
        srcs = [_WRAPPER],
        args = args,
        data = [suite, tool] + data,
        env = suite_env,
        shard_count = shard_count,
        **kwargs
    )
