#!/usr/bin/env bash
# Links in a home on Windows, run under wine: the fake tool moves into its home
# a link that the host made (wine shows a host's symbolic link as a reparse
# point, but cannot make one itself), pointing to a folder outside the home,
# and fails. Whether the home is removed, or kept and moved into an outputs
# folder on another file system, what the link points to stays as it was, and
# the copy of the kept home leaves the link out and says so.
#
# Wine 8 cannot remove such a link either: opened without following reparse
# points, it still opens what the link points to, which the removal then
# refuses to touch ("The file cannot be accessed"). So the home stays, named
# in a warning, with the link in it still pointing where it did; on Windows
# the handle holds the junction or directory link itself, which goes.
#
#   wine_links_test.sh WINE_RUN SUITE
# WINE_RUN runs a Windows program under wine (scripts/wine-run).
set -euo pipefail
wine=$1 suite=$2
export WINEDEBUG=-all
scratch=$(mktemp -d)
outputs=$scratch/outputs
mkdir -p "$outputs"
mounted=0
cleanup() {
  if [[ $mounted == 1 ]]; then umount "$outputs"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../script_checks.sh"

mkdir -p "$scratch/victim/inner" "$scratch/tmp"
printf secret > "$scratch/victim/token"
printf more > "$scratch/victim/inner/more"
victim_before=$(cd "$scratch/victim" && find . -printf '%p %s\n' | sort)
printf 'setup testid | take carrier %s | exit 1\n' "$(windows_path "$scratch/carrier")" > "$scratch/script"

# Runs the suite on native_setup with the keeping it is given; prints its stderr.
run_suite() {
  mkdir "$scratch/carrier"
  ln -s "$scratch/victim" "$scratch/carrier/junction"
  local status=0
  FAKE_ZORL_SCRIPT=$(windows_path "$scratch/script") NATIVE_ZORL_KEEP_HOMES=$1 \
    TEST_TMPDIR=$(windows_path "$scratch/tmp") TEST_UNDECLARED_OUTPUTS_DIR=$(windows_path "$outputs") \
    "$wine" "$suite" --exact native_setup > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
  check "keep $1: the suite fails the test" 101 "$status"
  check "keep $1: what the link pointed to is as it was" "$victim_before" \
    "$(cd "$scratch/victim" && find . -printf '%p %s\n' | sort)"
  check "keep $1: the tool took the link into its home" "" "$(ls -A "$scratch" | grep -x carrier || true)"
}

followed_link='Os { code: 1920, kind: Uncategorized, message: "The file cannot be accessed." }'
not_removed() { echo "warning: could not remove test home $(windows_path "$1"): $followed_link"; }

run_suite never
home=$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 -name '.tmp*')
check "keep never: the home, which wine cannot remove, is named" "$(not_removed "$home")" \
  "$(tr -d '\r' < "$scratch/stderr")"
check "keep never: and its link still points outside" "$scratch/victim" "$(readlink "$home/carrier/junction")"
rm -rf "$scratch/tmp"/.[!.]*

if [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=64m tmpfs "$outputs" 2>/dev/null; then
  mounted=1
fi
run_suite failed
kept=$(find "$outputs/native_setup" -mindepth 1 -maxdepth 1)
if [[ $mounted == 1 ]]; then
  home=$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 -name '.tmp*')
  check "keep failed: the home is copied whole, and what wine cannot remove of it is named" \
    "$(not_removed "$home")
kept the home of native_setup: $(windows_path "$kept")" "$(tr -d '\r' < "$scratch/stderr")"
else
  check "keep failed: the kept home is named" "kept the home of native_setup: $(windows_path "$kept")" \
    "$(tr -d '\r' < "$scratch/stderr")"
fi
if [[ $mounted == 1 ]]; then
  check "keep failed: the copy on another file system leaves the link out" "" "$(ls -A "$kept/carrier")"
  check "keep failed: and says so" "carrier/junction: a link (a reparse point), not followed" \
    "$(cat "$kept/replay/left-out")"
else
  check "keep failed: moved within one file system, the link stays a link" "$scratch/victim" \
    "$(readlink "$kept/carrier/junction")"
fi

finish_checks
