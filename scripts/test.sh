#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/bootstrap.sh"
jobs=$(nproc)
# Line tables only (-g1): full debug information makes compiling and linking much slower and
# the build folder several times larger; a developer's own configuration keeps -g.
flags="-O2 -g1 -DNDEBUG"
cmake -S "$root" -B "$root/build" -G Ninja -DVEXDIG_BUILD_TESTS=ON -DVEXDIG_BUILD_BENCH=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags"
cmake --build "$root/build" --parallel "$jobs"
# Two tests per core: most of a test's time is spent waiting for its child processes, fake
# servers and displays, so one per core leaves the cores idle.
ctest --test-dir "$root/build" --output-on-failure --parallel "$((jobs * 2))" --timeout 900
