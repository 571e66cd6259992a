#!/usr/bin/env bash
# Builds the input-message fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it from the seed corpus for 60 seconds.
# Exits non-zero when the target crashes, leaks or trips a sanitizer; the
# crashing input is left in build/fuzz/artifacts/.
# Usage: tools/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/artifacts
# New inputs go to a scratch directory; the committed seeds stay unchanged.
build/fuzz/engine/dvect/fuzz/inpmsg_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work" engine/dvect/fuzz/corpus
