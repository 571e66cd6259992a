#!/usr/bin/env bash
# Installs the build's libraries and headers into a fresh prefix, builds the
# host program against that prefix alone and runs it.
# Arguments: build dir, C++ compiler, compiler flags, host source.
set -euo pipefail
build=$1 cxx=$2 flags=$3 src=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" --component vorla-sdk >/dev/null
lib=$(find "$tmp/prefix" -name libzandu.so -printf '%h\n' | head -n 1)
# shellcheck disable=SC2086
"$cxx" -std=c++20 $flags -I"$tmp/prefix/include/vorla" "$src" -o "$tmp/host" -L"$lib" -lzandu -lengcodec \
  -Wl,-rpath,"$lib"
"$tmp/host" "$tmp/model.snap"
