#!/usr/bin/env bash
# Installs what the cluster benchmark runs, when run as root and any is missing:
# crm_simulate (pacemaker-cli-utils) and gnuplot for the plot.
set -euo pipefail
pkgs=(pacemaker-cli-utils gnuplot-nox)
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
