#!/bin/bash
# Installs what is missing, builds, and runs the demo patch through the real engine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
echo "The engine and its launcher are built in build/bin."
