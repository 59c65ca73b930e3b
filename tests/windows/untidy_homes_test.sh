#!/usr/bin/env bash
# Homes holding what Win32 paths rewrite or cannot reach, run under wine: the
# suite against untidy_zorl, which leaves `nul`, `trail.`, `trail ` and a file
# more than 300 characters deep in every home. Every test passes and every
# home goes, with nothing said; kept homes moved to another file system (a
# tmpfs: the move is a copy) hold each of those entries.
#
#   untidy_homes_test.sh WINE_RUN SUITE TOOL UNTIDY_TOOL
# WINE_RUN runs a Windows program under wine (scripts/wine-run); UNTIDY_TOOL
# wraps TOOL.
set -euo pipefail
wine=$1 suite=$2 tool=$3 untidy=$4
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
unset NATIVE_ZORL_KEEP_HOMES TEST_TMPDIR TEST_UNDECLARED_OUTPUTS_DIR XML_OUTPUT_FILE
scratch=$(mktemp -d)
other=$scratch/other-file-system
mkdir "$other"
trap 'umount "$other" 2>/dev/null || true; rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../script_checks.sh"

count=$("$wine" "$suite" --list | tr -d '\r' | grep -c ': test$')
deep=deep/$(for level in a b c d e f g h i j k l; do printf '%s/' "$(printf "%030d" 0 | tr 0 "$level")"; done)bottom
export NATIVE_ZORL_TOOL UNTIDY_ZORL_TOOL
NATIVE_ZORL_TOOL=$(windows_path "$untidy")
UNTIDY_ZORL_TOOL=$(windows_path "$tool")

# Removed: every test passes, no warning, nothing left.
mkdir "$scratch/homes"
status=0
TEST_TMPDIR=$(windows_path "$scratch/homes") "$wine" "$suite" -q >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
check "every test passes" "0 test result: ok. $count passed" \
  "$status $(tr -d '\r' <"$scratch/stdout" | grep -o '^test result: ok\. [0-9]* passed' || true)"
check "with nothing said on stderr" "" "$(tr -d '\r' <"$scratch/stderr")"
check "and every home removed" "" "$(ls -A "$scratch/homes")"

# Kept, on another file system: each kept home holds every entry.
if ! mount -t tmpfs -o size=256m tmpfs "$other" 2>/dev/null; then
  echo "error: cannot mount a tmpfs for the kept homes (root only)" >&2
  exit 1
fi
rm -rf "$scratch/homes" && mkdir "$scratch/homes"
status=0
NATIVE_ZORL_KEEP_HOMES=all TEST_TMPDIR=$(windows_path "$scratch/homes") \
  TEST_UNDECLARED_OUTPUTS_DIR=$(windows_path "$other/outputs") "$wine" "$suite" -q \
  >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
check "kept: every test passes" "0 test result: ok. $count passed" \
  "$status $(tr -d '\r' <"$scratch/stdout" | grep -o '^test result: ok\. [0-9]* passed' || true)"
check "kept: stderr names each kept home" "$count" \
  "$(tr -d '\r' <"$scratch/stderr" | grep -c '^kept the home of ' || true)"
check "kept: and says nothing else" "" "$(tr -d '\r' <"$scratch/stderr" | grep -v '^kept the home of ' || true)"
check "kept: moved off the homes' file system" "" "$(ls -A "$scratch/homes")"
whole=0
shopt -s nullglob
for home in "$other"/outputs/*/.tmp*; do
  missing=
  for entry in nul trail. "trail " "$deep"; do
    [[ -f $home/$entry ]] || missing+=" [$entry]"
  done
  if [[ -z $missing && ! -e $home/replay/left-out ]]; then
    whole=$((whole + 1))
  else
    echo "${home#"$other"/}: missing$missing; left out: $(cat "$home/replay/left-out" 2>/dev/null)" >&2
  fi
done
check "kept: every home holds nul, trail., trail  and the deep file, nothing left out" "$count" "$whole"

finish_checks
