#!/bin/sh
# Builds the owner lock's test under ThreadSanitizer (build/tsan; the preset
# configures only the lock, the host stand-in and this test) and runs it:
# several host threads obtaining, nesting, waiting for and releasing the lock,
# and the failure paths.
set -eu
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"${JOBS:-4}"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build/tsan/engine/engine_Qel_Lock_test
