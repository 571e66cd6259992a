#!/usr/bin/env bash
# Runs a GoogleTest program whose cases share one test bed, as one CTest
# entry. CTest calls a test skipped whenever its skip pattern matches the
# output, whatever the exit status, so the pattern is this script's own last
# line, printed only when the program succeeded and every case it ran skipped.
# A failed case fails the entry, skipped cases beside it or not.
set -uo pipefail
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
count() {
  sed -n "s/^\[  $1 *\] \([0-9][0-9]*\) tests\{0,1\}[.,].*/\1/p" "$out" | tail -n 1
}
passed=$(count PASSED)
skipped=$(count SKIPPED)
if [ -z "$passed" ]; then
  echo "no GoogleTest summary in the output" >&2
  exit 1
fi
if [ "$passed" -eq 0 ] && [ "${skipped:-0}" -eq 0 ]; then
  echo "no case ran" >&2
  exit 1
fi
if [ "$passed" -eq 0 ]; then
  echo "SHARED-BED-SUITE-SKIPPED: all ${skipped} cases skipped"
fi
exit 0
