#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/bootstrap.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -G Ninja -DVEXDIG_BUILD_TESTS=ON -DVEXDIG_BUILD_BENCH=ON
cmake --build "$root/build" --parallel "$jobs"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --timeout 900
