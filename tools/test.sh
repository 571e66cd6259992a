#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then builds the unit tests optimised (RelWithDebInfo) and
# runs them again (a fault that shows only at -O2 is still a fault), the
# threaded tests (the owner lock, the base library) under ThreadSanitizer,
# then the fuzz targets. First the Windows deliverables are cross-built with
# mingw-w64 (a build check), and the logon checker and the event client's DLL
# are smoke-run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
log=$(mktemp)
optlog=$(mktemp)
trap 'rm -f "$log" "$optlog"' EXIT
# setup.sh installs the cross compiler when run as root; without root and
# without the compiler the check is skipped.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset mingw
  cmake --build --preset mingw -j "$jobs"
  ctest --preset mingw
elif [ "$(id -u)" = 0 ]; then
  echo "the mingw-w64 cross compiler is missing after setup" >&2
  exit 1
else
  echo "skipping the Windows build check: g++-mingw-w64-x86-64-posix is not installed (needs root)"
fi
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" | tee "$log"
cmake --preset relwd
cmake --build --preset relwd -j "$jobs"
ctest --preset relwd -j "$jobs" | tee "$optlog"
# The threaded tests under ThreadSanitizer.
JOBS="$jobs" tools/tsan_lock.sh
tools/fuzz.sh 180
# The unit tests' counts again, as the closing lines: passed, skipped and
# failed apart.
tools/skipped.py "optimised tests" "$optlog" build/relwd
tools/skipped.py "tests" "$log" build/asan
tools/counts.py "optimised tests" "$optlog"
tools/counts.py "tests" "$log"
