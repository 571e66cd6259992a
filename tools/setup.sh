#!/usr/bin/env bash
# Installs the Debian packages the build needs, when run as root and any is missing.
set -euo pipefail
# Everything it prints (the package manager's output too) goes to standard
# error, so a caller's standard output stays its own (tools/run.sh --json).
exec >&2
pkgs=(g++ cmake make ninja-build libgtest-dev libgmock-dev libbenchmark-dev libtirpc-dev openjdk-17-jdk-headless clang libclang-rt-14-dev locales libsqlite3-dev libssl-dev rpcbind corosync libcpg-dev libquorum-dev libcmap-dev iproute2 python3-cryptography-vectors g++-mingw-w64-x86-64-posix wine64 libgmp-dev openssl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "missing packages (run as root to install): ${missing[*]}" >&2
  fi
fi
