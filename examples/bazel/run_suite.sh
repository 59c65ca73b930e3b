#!/usr/bin/env bash
# The test that native_zorl_test (native_zorl.bzl) makes: runs the suite from
# the runfiles with NATIVE_ZORL_TOOL set to the tool's absolute path there,
# unless the run names a tool of its own (--test_env=NATIVE_ZORL_TOOL=...).
# Bazel's test protocol variables pass straight through.
set -euo pipefail

# A wrapper that cannot start the suite is a broken set-up, not a red test:
# the reason goes where Bazel's test protocol keeps it, and to the log.
stop() {
  echo "error: $1" >&2
  if [ -n "${TEST_INFRASTRUCTURE_FAILURE_FILE:-}" ]; then
    printf '%s\n' "$1" >"$TEST_INFRASTRUCTURE_FAILURE_FILE" || true
  fi
  exit 2
}

# A path the rule gave relative to the main repository's runfiles folder
# (through `$(rootpath)`, `../<repository>/...` for another repository), made
# absolute.
in_runfiles() {
  case $1 in
    ../*) printf '%s\n' "$TEST_SRCDIR/${1#../}" ;;
    ./*) printf '%s\n' "$TEST_SRCDIR/$TEST_WORKSPACE/${1#./}" ;;
    *) printf '%s\n' "$TEST_SRCDIR/$TEST_WORKSPACE/$1" ;;
  esac
}

for variable in TEST_SRCDIR TEST_WORKSPACE NATIVE_ZORL_SUITE_IN_RUNFILES NATIVE_ZORL_TOOL_IN_RUNFILES; do
  [ -n "${!variable:-}" ] || stop "$variable is not set: run this through a native_zorl_test target (native_zorl.bzl)"
done
suite=$(in_runfiles "$NATIVE_ZORL_SUITE_IN_RUNFILES")
[ -x "$suite" ] || stop "the suite \`$suite\` is no executable file"
if [ -z "${NATIVE_ZORL_TOOL+set}" ]; then
  NATIVE_ZORL_TOOL=$(in_runfiles "$NATIVE_ZORL_TOOL_IN_RUNFILES")
  export NATIVE_ZORL_TOOL
fi
unset NATIVE_ZORL_SUITE_IN_RUNFILES NATIVE_ZORL_TOOL_IN_RUNFILES
exec "$suite" "$@"
