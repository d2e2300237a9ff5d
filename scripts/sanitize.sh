#!/usr/bin/env bash
# Builds tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ and
# runs the CTest cases of one label under them.
# Usage: scripts/sanitize.sh [LABEL [TARGET...]]   (default: label "fuzz", all targets)
#   scripts/sanitize.sh fuzz vexdig_chunker_fuzz_tests
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
label=${1:-fuzz}
shift || true
build="$root/build-sanitize"
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DVEXDIG_BUILD_TESTS=ON -DVEXDIG_SANITIZE=address,undefined
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -L "$label" --output-on-failure --parallel "$jobs"
