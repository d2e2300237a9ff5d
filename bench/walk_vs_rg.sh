#!/usr/bin/env bash
# Times the project walker against `rg --files` on the same tree, alternating runs, and
# prints the median of each and the ratio of medians (walker / rg). The walker does more
# per file (it reads the first 8 KiB of every candidate), and rg walks with several threads
# unless -j1 is given, so both rg forms are reported.
#
#   bench/walk_vs_rg.sh [ROOT] [RUNS]        (defaults: /usr/share, 7)
# Needs build/bench/walk_files (configure with -DVEXDIG_BUILD_BENCH=ON) and ripgrep.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${1:-/usr/share}
runs=${2:-7}
walker=${WALK_FILES:-$root_dir/build/bench/walk_files}

if ! command -v rg >/dev/null 2>&1; then
  echo "walk_vs_rg: rg (Debian's ripgrep) is not installed; skipping" >&2
  exit 0
fi
[ -x "$walker" ] || { echo "walk_vs_rg: $walker not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }

# Milliseconds of one run of the command, its output discarded.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One warm-up run of each, so the tree is in the page cache for all.
"$walker" "$tree" >/dev/null 2>&1
rg --files "$tree" >/dev/null 2>&1 || true

walker_times=() rg_times=() rg1_times=()
for _ in $(seq "$runs"); do
  walker_times+=("$(time_ms "$walker" "$tree")")
  rg_times+=("$(time_ms rg --files "$tree")")
  rg1_times+=("$(time_ms rg --files -j1 "$tree")")
done

w=$(printf '%s\n' "${walker_times[@]}" | median)
r=$(printf '%s\n' "${rg_times[@]}" | median)
r1=$(printf '%s\n' "${rg1_times[@]}" | median)
files=$("$walker" "$tree" 2>&1 >/dev/null | tail -n1)
rg_files=$(rg --files "$tree" 2>/dev/null | wc -l)

echo "tree: $tree ($runs runs each, medians)"
echo "walker:          ${w} ms  ($files)"
echo "rg --files:      ${r} ms  ($rg_files files)"
echo "rg --files -j1:  ${r1} ms"
awk -v w="$w" -v r="$r" -v r1="$r1" 'BEGIN {
  printf "ratio walker / rg --files:     %.2f\n", (r > 0 ? w / r : 0)
  printf "ratio walker / rg --files -j1: %.2f\n", (r1 > 0 ? w / r1 : 0)
}'
