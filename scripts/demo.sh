#!/bin/bash
# Installs what is missing, builds, and drives the real engine through its
# launcher with a command file from examples/, showing each command and reply.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
file="$(pwd)/${1:-examples/hello.orv}"

cd build/bin
mapfile -t commands < "$file"
mapfile -t replies < <(./OrvMacStarter < "$file")
for i in "${!commands[@]}"; do
  printf '> %s\n' "${commands[$i]}"
  [ "${commands[$i]}" = "(exit)" ] && break
  reply="${replies[$i]-}"
  printf '< %s\n' "${reply//$'\f'/$'\n  '}"
done
