#!/usr/bin/env bash
# Paths with any Unicode text, run under wine: the suite against the stand-in
# zorl.exe, with its directory named `tmp`, `tömp`, `日本語` or `with space`,
# given as the temporary directory (TMP and TEMP, which wine sets inside its
# session only), as TEST_TMPDIR, and as TEST_UNDECLARED_OUTPUTS_DIR with
# XML_OUTPUT_FILE beside it, and with a copy of the tool in that directory as
# NATIVE_ZORL_TOOL. Every test passes, the homes are made there and removed, or
# kept there when asked, and a kept home's replay.cmd runs.
#
#   wine_unicode_paths_test.sh WINE_RUN SUITE TOOL
# WINE_RUN runs a Windows program under wine (scripts/wine-run).
set -euo pipefail
wine=$1 suite=$2 tool=$3
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
unset NATIVE_ZORL_KEEP_HOMES NATIVE_ZORL_TOOL TEST_TMPDIR TEST_UNDECLARED_OUTPUTS_DIR XML_OUTPUT_FILE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../script_checks.sh"

tests=$("$wine" "$suite" --list | tr -d '\r' | sed -n 's/: test$//p')
count=$(wc -l <<<"$tests")
passed="
running $count tests
$(printf '%*s' "$count" '' | tr ' ' .)
test result: ok. $count passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in Ts"
# The report of `-q`, its time made T (without the blank line at its end, as
# $(...) gives it); and what the run wrote on stderr.
report() { tr -d '\r' <"$scratch/stdout" | sed 's/finished in [0-9.]*s$/finished in Ts/'; }
errors() { tr -d '\r' <"$scratch/stderr"; }

# What a run that keeps every home says on stderr: the kept homes below $1 (a
# home per test, or per test in a folder of its name), each with its test.
kept_lines() {
  local home test
  for home in "$1"/.tmp* "$1"/*/.tmp*; do
    [[ -d $home ]] || continue
    test=$(sed -n 's/^rem Replays the tool runs of the test \([a-z_]*\) .*/\1/p' "$home/replay/replay.cmd")
    echo "kept the home of $test: $(windows_path "$home")"
  done | sort
}

# Replays the first kept home below $2 into $2/again: it runs, and each run
# ends as it did in the test.
replay_one() {
  local label=$1 dir=$2 home
  home=$(find "$dir" -name '.tmp*' -type d -prune | sort | head -n 1)
  # From its folder: cmd takes a command line that starts with a quote apart.
  local status=0
  (cd "$home/replay" && "$wine" cmd /c replay.cmd "$(windows_path "$dir/again")") >"$scratch/replay" 2>&1 ||
    status=$?
  check "$label: the replay of a kept home runs" 0 "$status"
  [[ $status == 0 ]] || cat "$scratch/replay" >&2
  local recorded replayed
  recorded=$(cd "$home/replay" && cat [0-9][0-9]/exit-code)
  replayed=$(cd "$dir/again" && cat [0-9][0-9]/exit-code | tr -d '\r')
  check "$label: and its runs end as in the test" "$recorded" "$replayed"
}

for name in tmp tömp 日本語 'with space'; do
  # As TMP and TEMP: every home kept there, none of the suite's own folders left.
  dir=$scratch/$name/temp
  mkdir -p "$dir"
  status=0
  NATIVE_ZORL_KEEP_HOMES=all "$wine" cmd /c \
    "set TMP=$(windows_path "$dir")&& set TEMP=$(windows_path "$dir")&& $(windows_path "$suite") -q" \
    >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  check "TMP=$name: the suite passes" "0 $passed" "$status $(report)"
  check "TMP=$name: every home is kept there, named on stderr" "$count $(kept_lines "$dir")" \
    "$(ls -A "$dir" | grep -c '^\.tmp') $(errors | sort)"
  check "TMP=$name: nothing else is left there" "" "$(ls -A "$dir" | grep -v '^\.tmp' || true)"
  replay_one "TMP=$name" "$dir"

  # As TEST_TMPDIR, with the tool beside it: the homes are made there (the
  # directory changes) and removed.
  dir=$scratch/$name/test-tmpdir
  mkdir -p "$dir"
  cp "$tool" "$scratch/$name/zorl.exe"
  touch -d 2000-01-01 "$dir"
  status=0
  TEST_TMPDIR=$(windows_path "$dir") NATIVE_ZORL_TOOL=$(windows_path "$scratch/$name/zorl.exe") \
    "$wine" "$suite" -q >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  check "TEST_TMPDIR=$name: the suite passes" "0 $passed" "$status $(report)$(errors)"
  check "TEST_TMPDIR=$name: the homes were made there" changed \
    "$(if (($(stat -c %Y "$dir") > 946771200)); then echo changed; else echo unchanged; fi)"
  check "TEST_TMPDIR=$name: and removed" "" "$(ls -A "$dir")"

  # As the outputs folder, made by the suite, with the report beside it: one
  # thread, so that the report lists the tests in order.
  dir=$scratch/$name/outputs
  mkdir -p "$dir"
  status=0
  NATIVE_ZORL_KEEP_HOMES=all TEST_UNDECLARED_OUTPUTS_DIR=$(windows_path "$dir/made") \
    XML_OUTPUT_FILE=$(windows_path "$dir/test.xml") "$wine" "$suite" -q --test-threads 1 \
    >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  check "outputs in $name: the suite passes" "0 $passed" "$status $(report)"
  check "outputs in $name: every home is kept there, named on stderr" "$tests
$(kept_lines "$dir/made")" "$(ls "$dir/made")
$(errors | sort)"
  # Its times, start, host and the tests' lines made T, TS, H and L.
  check "outputs in $name: the report" \
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"native_zorl\" package=\"native_zorl\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"$count\" skipped=\"0\" time=\"T\" timestamp=\"TS\" hostname=\"H\">$(
      for test in $tests; do
        printf '<testcase classname="integration" name="%s" time="T" file="suite/tests/native_zorl.cpp" line="L"/>' "$test"
      done
    )<system-out/><system-err/></testsuite></testsuites>" \
    "$(sed -E 's/time="[0-9.]*"/time="T"/g; s/timestamp="[0-9T:Z-]*"/timestamp="TS"/; s/hostname="[^"]*"/hostname="H"/; s/line="[0-9]*"/line="L"/g' "$dir/test.xml")"
  replay_one "outputs in $name" "$dir/made"
done

finish_checks
