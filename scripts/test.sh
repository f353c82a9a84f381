#!/bin/bash
# Installs what is missing, builds, and runs every test: the plain build,
# then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the thread tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="$(nproc)"
status=0

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

bash scripts/build.sh build-asan -DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

bash scripts/build.sh build-tsan -DORV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../scripts/tsan.supp" \
  ctest --output-on-failure -j "$jobs" --timeout 600 -R 'Thread|Concurr') || status=1

exit $status
