#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the owner lock's threads under ThreadSanitizer, then the
# fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --preset asan -j "$jobs" | tee "$log"
# Host threads under the owner lock, under ThreadSanitizer.
JOBS="$jobs" tools/tsan_lock.sh
tools/fuzz.sh 60
# The unit tests' count again, as the closing line.
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
echo "tests: $((total - failed)) passed, $failed failed"
