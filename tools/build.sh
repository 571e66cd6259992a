#!/usr/bin/env bash
# Builds the deliverables (optimised) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
