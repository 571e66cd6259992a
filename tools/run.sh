#!/usr/bin/env bash
# Builds vorla-sim (optimised, into build/release) and runs it on the
# two-node sample from a fresh state kept in build/vorla-state. Further
# arguments go to the program, for example: tools/run.sh --fail node1
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >&2
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target vorla-sim >&2
exec build/release/outside/host/sim/vorla-sim --state-dir build/vorla-state --fresh \
  examples/two-node-service.tvs "$@"
