#!/usr/bin/env bash
# Runs the suite that NATIVE_ZORL_SUITE names; Bazel's test protocol
# variables (shards, XML_OUTPUT_FILE, TEST_TMPDIR, ...) pass straight through.
set -euo pipefail
if [ -z "${NATIVE_ZORL_SUITE:-}" ]; then
  echo "error: pass the suite's path: --test_env=NATIVE_ZORL_SUITE=/path/to/native_zorl" >&2
  exit 2
fi
exec "$NATIVE_ZORL_SUITE" "$@"
