#!/usr/bin/env bash
# The console as the suite found it, run under wine: on a console (wine makes
# one of a terminal, here tmux's), the suite writes in code page UTF-8 and
# colours its report, and on each way it ends it leaves the console's output
# code page and text attributes as they were, for the shell that shares it:
# a passing run, a command line it refuses, Ctrl-C while a tool runs, an
# uncaught exception and a crash.
#
#   wine_console_test.sh WINE_RUN CONSOLE_PARENT SUITE FAKE_SUITE CONSOLE_CRASH
# WINE_RUN runs a Windows program under wine (scripts/wine-run); FAKE_SUITE is
# the suite built against the scripted fake tool; CONSOLE_CRASH colours the
# console the suite's way and then throws or crashes.
set -euo pipefail
wine=$1 parent=$2 suite=$3 fake_suite=$4 crash=$5
command -v tmux >/dev/null || { echo "error: tmux is missing" >&2; exit 1; }
export WINEDEBUG=-all LANG=C.UTF-8
scratch=$(mktemp -d)
session=native_zorl_console_$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../script_checks.sh"

# Waits up to 30 s (a first wine start is slow) for a file to exist.
wait_for() {
  local _
  for _ in $(seq 300); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

printf 'setup testid | sleep 60000\n' >"$scratch/script"
export FAKE_ZORL_SCRIPT
FAKE_ZORL_SCRIPT=$(windows_path "$scratch/script")

# Runs PROGRAM ARGUMENTS on a console under console_parent, with Ctrl-C on that
# console once the program's tool runs when `interrupt` is given; prints the
# parent's report with the console's state before made B.
run_on_console() {
  local interrupt=$1 report=$scratch/report.$RANDOM
  shift
  tmux new-session -d -s "$session" -x 120 -y 20 \
    "$(printf '%q ' "$wine" "$parent" "$(windows_path "$report")" --console "$@")"
  if [[ $interrupt == interrupt ]]; then
    # The header comes just before the test's first tool run, which sleeps:
    # a second later the tool is at work.
    local _
    for _ in $(seq 300); do
      tmux capture-pane -p -t "$session" | grep -q '^running 1 test' && break
      sleep 0.1
    done
    sleep 1
    tmux send-keys -t "$session" C-c
  fi
  if ! wait_for "$report"; then
    tmux capture-pane -p -t "$session" >&2
  fi
  sleep 0.5  # the report is written in one go, at the parent's end
  tmux kill-session -t "$session" 2>/dev/null || true
  local before
  before=$(sed -n 's/^console before: //p' "$report")
  # A console already in UTF-8 would show nothing.
  [[ $before != *"code page 65001,"* ]] || echo "the console was in UTF-8 before the run"
  sed "s/$before\$/B/" "$report"
}

check "a passing run, coloured" "exit 0x00000000
console before: B
console after: B" "$(run_on_console no "$suite" --exact native_setup --color always)"
check "a command line it refuses" "exit 0x00000065
console before: B
console after: B" "$(run_on_console no "$suite" --no-such-option)"
check "Ctrl-C while a tool runs" "exit 0xC000013A
console before: B
console after: B" "$(run_on_console interrupt "$fake_suite" --exact native_setup --color always)"
# The program's own end, not the console's: the C runtime's abort and the
# access violation's exception code.
check "an uncaught exception" "exit 0x00000003
console before: B
console after: B" "$(run_on_console no "$crash" throw)"
check "a crash" "exit 0xC0000005
console before: B
console after: B" "$(run_on_console no "$crash" crash)"

finish_checks
