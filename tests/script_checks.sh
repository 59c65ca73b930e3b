# Checks for the bash scripts among our tests, to be sourced: each check prints
# "ok   LABEL" or, on standard error, "FAIL LABEL" with both values, and counts
# the failures in `failures`; `finish_checks` ends the script by them.
# `windows_path` gives the path a program under wine sees for a host path.
failures=0

windows_path() { local path=$1; echo "Z:${path//\//\\}"; }

check() {
  local label=$1 expected=$2 actual=$3
  if [[ $expected == "$actual" ]]; then
    echo "ok   $label"
  else
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$label" "$expected" "$actual" >&2
    failures=$((failures + 1))
  fi
}

finish_checks() {
  if [[ $failures != 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
}
