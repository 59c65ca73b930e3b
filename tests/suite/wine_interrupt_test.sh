#!/usr/bin/env bash
# Interrupts on Windows, run under wine: Ctrl-C on the console while the
# interrupt helper program, or the suite against the fake tool, is at work.
#
# Wine 8 cannot generate console events (GenerateConsoleCtrlEvent fails without
# a real console), but it turns SIGINT into CTRL_C_EVENT for the process that
# gets it. A terminal's Ctrl-C reaches every process of its foreground group,
# so one SIGINT to the process group that console_parent heads delivers Ctrl-C
# to every process on that console, as Windows does. Ctrl-Break and the console
# closing cannot be delivered under wine; the handler treats them as Ctrl-C.
#
#   wine_interrupt_test.sh WINE_RUN CONSOLE_PARENT INTERRUPTED_PROGRAM SUITE
# WINE_RUN runs a Windows program under wine (scripts/wine-run).
set -euo pipefail
wine=$1 parent=$2 program=$3 suite=$4
took=0
export WINEDEBUG=-all
# Job control: each started parent heads a process group of its own.
set -m
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../script_checks.sh"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Waits up to 20 s (a first wine start is slow) for a file to have at least N lines.
wait_for_lines() {
  local file=$1 lines=$2 _
  for _ in $(seq 200); do
    [[ -e $file && $(wc -l <"$file") -ge $lines ]] && return 0
    sleep 0.1
  done
  echo "FAIL: $file never had $lines lines" >&2
  return 1
}

# Ctrl-C to the parent's console, then waits for the parent; sets `took` to the
# milliseconds from the Ctrl-C to the parent's end.
ctrl_c_and_wait() {
  local pid=$1 sent
  sent=$(now_ms)
  kill -INT -- "-$pid"
  wait "$pid" 2>/dev/null || true
  took=$(( $(now_ms) - sent ))
}

# ---- the helper program: one Ctrl-C, the clean-up, the exit code ----
program_case() {
  local label=$1 clean_up_ms=$2 then=$3 second_ctrl_c=$4 expected_cleaned=$5 expected_err=$6
  local dir=$scratch/$label pid
  mkdir "$dir"
  "$wine" "$parent" "$(windows_path "$dir/report")" "$(windows_path "$program")" "$(windows_path "$dir")" "$clean_up_ms" "$then" \
    >"$dir/out" 2>"$dir/err" &
  pid=$!
  wait_for_lines "$dir/ready" 0
  if [[ $second_ctrl_c == yes ]]; then
    kill -INT -- "-$pid"
    wait_for_lines "$dir/cleaning" 1
  fi
  ctrl_c_and_wait "$pid"
  check "$label: exit code" "exit 0xC000013A" "$(cat "$dir/report")"
  check "$label: clean-up" "$expected_cleaned" "$(cat "$dir/cleaned" 2>/dev/null || true)"
  check "$label: standard error" "$expected_err" "$(cat "$dir/err")"
  echo "     $label: ended ${took} ms after the last Ctrl-C"
}

warning="warning: the clean-up after the interrupt did not finish within 1.5 seconds; test homes or tool processes may be left behind"
program_case ctrl_c 0 wait no x ""
program_case exit_now_during_clean_up 300 exit-now no x ""
program_case return_during_clean_up 300 return no x ""
# A second Ctrl-C is absorbed: only the limit cuts the clean-up short.
program_case second_ctrl_c_is_absorbed 20000 wait yes "" "$warning"
program_case clean_up_past_its_limit 20000 wait no "" "$warning"

# ---- the suite against the fake tool, interrupted while its tools run ----
# Every tool run the tests make, each one sleeping far longer than the test
# waits, as the Linux build's interrupt test gives it too.
every_tool_run_sleeps=$(cat "$(dirname "${BASH_SOURCE[0]}")/every_tool_run_sleeps.script")

suite_case() {
  local label=$1 script=$2 processes=$3
  shift 3
  local dir=$scratch/$label pid
  mkdir -p "$dir/tmp"
  printf '%s\n' "$script" >"$dir/script"
  local tmp
  tmp=$(windows_path "$dir/tmp")
  "$wine" "$parent" "$(windows_path "$dir/report")" --pids "$(windows_path "$dir/pids")" \
    "FAKE_ZORL_SCRIPT=$(windows_path "$dir/script")" "FAKE_ZORL_PIDS=$(windows_path "$dir/pids")" \
    "TMP=$tmp" "TEMP=$tmp" "$(windows_path "$suite")" "$@" </dev/null >"$dir/out" 2>"$dir/err" &
  pid=$!
  if ! wait_for_lines "$dir/pids" "$processes"; then
    # What the suite had done by then, to tell a slow start from a stuck one.
    failures=$((failures + 1))
    echo "  tools noted: $(tr '\n' ' ' <"$dir/pids" 2>/dev/null)" >&2
    echo "  the suite's output so far:" >&2
    sed 's/^/    /' "$dir/out" "$dir/err" >&2
  fi
  ctrl_c_and_wait "$pid"
  check "$label: exit code and processes left" $'exit 0xC000013A\nprocesses left: 0' "$(cat "$dir/report")"
  check "$label: test homes left" "" "$(ls -A "$dir/tmp")"
  check "$label: standard error" "" "$(cat "$dir/err")"
  check "$label: no summary after the Ctrl-C" "" "$(grep 'test result' "$dir/out" || true)"
  echo "     $label: ended ${took} ms after the Ctrl-C"
}

suite_case foreground_tool_with_a_child "list | daemon 60000 | sleep 60000" 2 \
  --exact native_list_empty --test-threads 1
suite_case background_poll_and_deliver \
  $'poll p2ptest --setup | daemon 60000 | sleep 60000\ndeliver p2ptest sender | sleep 60000' 3 \
  --exact native_poll_and_deliver --test-threads 1
suite_case eight_tests_at_once "$every_tool_run_sleeps" 8 --test-threads 8
# Processes that asked to break away from the tool's job.
suite_case foreground_tool_that_detached "list | detach 60000 | double-detach 60000 | sleep 60000" 3 \
  --exact native_list_empty --test-threads 1

finish_checks
