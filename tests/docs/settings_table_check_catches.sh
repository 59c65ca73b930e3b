#!/usr/bin/env bash
# Shows that settings_table_check.sh fails where it should: on a copy of the
# sources and docs, each case below changes one thing the way a developer
# would, and the check must then fail and name it. The copy unchanged passes.
#
#   tests/docs/settings_table_check_catches.sh [SOURCE_ROOT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(cd "$here/../.." && pwd)}
check=$here/settings_table_check.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/copy"
  mkdir "$work/copy"
  # The sources and docs, without the build folders.
  (cd "$root" && tar cf - --exclude='./.git' --exclude='./build*' .) | tar xf - -C "$work/copy"
}

failed=0
# Runs the check on the copy; EXPECTED is what its complaint must hold, or
# empty for a pass.
expect() {  # CASE EXPECTED
  local output status=0
  output=$(bash "$check" "$work/copy" 2>&1) || status=$?
  if [[ -z $2 ]]; then
    if ((status != 0)); then
      echo "FAIL $1: the check failed on an unchanged copy:" >&2
      echo "$output" >&2
      failed=1
    else
      echo "ok   $1"
    fi
  elif ((status == 0)) || ! grep -qF -- "$2" <<<"$output"; then
    echo "FAIL $1: expected a failure naming \"$2\", got status $status:" >&2
    echo "$output" >&2
    failed=1
  else
    echo "ok   $1"
  fi
}

# Puts LINE after the first line of FILE that holds MARK.
insert_after() {  # FILE MARK LINE
  local file=$work/copy/$1
  grep -qF -- "$2" "$file" || { echo "no \"$2\" in $1: the case needs another place" >&2; exit 1; }
  awk -v mark="$2" -v line="$3" '{ print } !done && index($0, mark) { print line; done = 1 }' "$file" >"$file.new"
  mv "$file.new" "$file"
}

fresh_copy
expect "unchanged" ""

fresh_copy
insert_after suite/settings.cpp 'Settings settings;' \
  '    if (auto error = read(environment, "NATIVE_ZORL_NEW_SETTING", seconds_values, parse_tool_timeout, settings.tool_timeout_seconds)) return *std::move(error);'
expect "a new suite setting" "no row for NATIVE_ZORL_NEW_SETTING (named in suite/settings.cpp)"

fresh_copy
insert_after runner/running/process_settings.cpp 'ProcessSettings settings;' '    if (const auto value = env("NEW_PROCESS_SETTING").text) {}'
expect "a new runner setting" "no row for NEW_PROCESS_SETTING (named in runner/running/process_settings.cpp)"

fresh_copy
insert_after runner/settings/ci_reports.cpp 'CiReports reports;' '    reports.suite_name = non_empty_text(env, "NEW_CI_VARIABLE").value_or("");'
expect "a new CI report's variable" "no row for NEW_CI_VARIABLE (named in runner/settings/ci_reports.cpp)"

fresh_copy
insert_after CMakeLists.txt 'option(NATIVE_ZORL_TESTS' 'option(NATIVE_ZORL_NEW_OPTION "Something new" OFF)'
expect "a new build option" "no row for NATIVE_ZORL_NEW_OPTION (named in CMakeLists.txt)"

fresh_copy
insert_after scripts/test 'set -euo pipefail' 'rounds=${NEW_ROUNDS:-1}'
expect "a new script variable" "no row for NEW_ROUNDS (named in scripts/test)"

fresh_copy
sed -i '/^| `TEST_THREADS` /d' "$work/copy/docs/settings.md"
expect "a row taken out" "no row for TEST_THREADS (named in runner/settings/options.cpp)"

fresh_copy
for _ in $(seq 120); do echo >>"$work/copy/README.md"; done
expect "a long README" "README.md has"

fresh_copy
echo 'See [the old page](docs/gone.md).' >>"$work/copy/README.md"
expect "a link to no file" "README.md links docs/gone.md: no such file"

fresh_copy
echo 'See [the limits](tool-runs.md#no-such-heading).' >>"$work/copy/docs/ci.md"
expect "a link to no heading" "docs/ci.md links tool-runs.md#no-such-heading: no such heading"

exit "$failed"
