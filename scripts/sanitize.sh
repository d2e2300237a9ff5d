#!/usr/bin/env bash
# Builds tests under sanitizers and runs the CTest cases of one label under them:
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ by default, or those
# that SANITIZE names (e.g. SANITIZE=thread) in build-sanitize-<SANITIZE>/.
# Usage: [SANITIZE=thread] scripts/sanitize.sh [LABEL [TARGET...]]   (default: label "fuzz", all targets)
#   scripts/sanitize.sh fuzz vexdig_chunker_fuzz_tests
#   SANITIZE=thread scripts/sanitize.sh load vexdig_server_load_tests
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
label=${1:-fuzz}
shift || true
sanitize=${SANITIZE:-address,undefined}
build="$root/build-sanitize"
[ "$sanitize" = address,undefined ] || build="$root/build-sanitize-${sanitize//,/-}"
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DVEXDIG_BUILD_TESTS=ON -DVEXDIG_SANITIZE="$sanitize"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
ctest --test-dir "$build" -L "$label" --output-on-failure --parallel "$jobs"
