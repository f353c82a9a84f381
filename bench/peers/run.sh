#!/bin/bash
# run.sh [peers.py options]: the engine against SuperCollider's server and
# Pure Data on the same workloads, by CPU time, in interleaved rounds.
# Installs the peers' Debian packages when they are missing and builds the
# engine first. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
missing=()
for p in puredata-core supercollider-server jackd2; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
bash scripts/build.sh build
exec python3 bench/peers/peers.py --bin build/bin "$@"
