#!/usr/bin/env bash
# Latency of `vexdig search --json` on a store of about 100,000 chunks (process start, model
# load, query embedding, vector search, fusion, output) against `rg -n` of one query word
# over the same project, alternating runs; then the same search with the store and model
# already loaded, measured inside one process (build/bench/search_latency). Prints p50 and
# p99 of each and both ratios against rg. Both are also run with --vector-only, alternating
# with the hybrid runs: the ratio hybrid / vector-only is the cost of the full-text half.
#
#   bench/search_vs_rg.sh [RUNS] [FILES] [FUNCTIONS_PER_FILE]   (defaults: 101, 2000, 50)
# Needs build/vexdig/vexdig, the fixture model cache (build/corvane/fixtures/model-cache,
# or CORVANE_CACHE_DIR) and ripgrep. The project and its store are made in a temporary
# folder (the store by `vexdig search --sync`) and removed at the end.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-101}
files=${2:-2000}
functions=${3:-50}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
driver=${SEARCH_LATENCY:-$root_dir/build/bench/search_latency}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network

command -v rg >/dev/null 2>&1 || { echo "search_vs_rg: rg (Debian's ripgrep) is not installed; skipping" >&2; exit 0; }
[ -x "$vexdig" ] || { echo "search_vs_rg: $vexdig not built" >&2; exit 1; }
[ -x "$driver" ] || { echo "search_vs_rg: $driver not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project/src"

# FILES Rust files of FUNCTIONS_PER_FILE small functions each, words drawn from the
# fixture vocabulary so that queries have neighbours.
python3 - "$project/src" "$files" "$functions" <<'PY'
import random, sys
folder, files, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = ("parse config file read write buffer cache index search query token stream socket server "
         "client request response error handle open close insert delete update merge sort filter map "
         "vector tree node graph path load save commit batch queue thread lock").split()
rng = random.Random(7)
for f in range(files):
    with open(f"{folder}/module_{f}.rs", "w") as out:
        for n in range(functions):
            name = "_".join(rng.sample(words, 3))
            body = " ".join(rng.choice(words) for _ in range(8))
            out.write(f"fn {name}_{f}_{n}(input: &str) -> usize {{\n    // {body}\n    input.len()\n}}\n\n")
PY

mkdir "$project/.vexdig.db"
start=$(date +%s)
"$vexdig" search "parse config" --sync --json --path "$project" >"$work/sync.log" 2>&1
chunks=$("$vexdig" -q stats "$project" 2>/dev/null | sed -n 's/.*Total chunks: //p' || true)
echo "store: ${chunks:-?} chunks from $files files, built in $(($(date +%s) - start)) s"

time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
# p-th percentile (nearest rank) of the numbers on standard input.
percentile() { sort -n | awk -v p="$1" '{a[NR]=$1} END {i=int((p*NR+99)/100); if (i<1) i=1; print a[i]}'; }

"$vexdig" search "parse config file" --json --path "$project" >/dev/null 2>&1
rg -n config "$project" >/dev/null 2>&1 || true

search_times=() rg_times=() vector_times=()
for _ in $(seq "$runs"); do
  search_times+=("$(time_ms "$vexdig" search "parse config file" --json --path "$project")")
  rg_times+=("$(time_ms rg -n config "$project")")
  vector_times+=("$(time_ms "$vexdig" search "parse config file" --json --vector-only --path "$project")")
done

s50=$(printf '%s\n' "${search_times[@]}" | percentile 50)
s99=$(printf '%s\n' "${search_times[@]}" | percentile 99)
r50=$(printf '%s\n' "${rg_times[@]}" | percentile 50)
r99=$(printf '%s\n' "${rg_times[@]}" | percentile 99)
echo "runs: $runs each, alternating"
echo "vexdig search --json:  p50 ${s50} ms  p99 ${s99} ms"
echo "rg -n config:          p50 ${r50} ms  p99 ${r99} ms"
awk -v s50="$s50" -v s99="$s99" -v r50="$r50" -v r99="$r99" 'BEGIN {
  printf "ratio search / rg: p50 %.2f  p99 %.2f\n", (r50 > 0 ? s50 / r50 : 0), (r99 > 0 ? s99 / r99 : 0)
}'
v50=$(printf '%s\n' "${vector_times[@]}" | percentile 50)
v99=$(printf '%s\n' "${vector_times[@]}" | percentile 99)
echo "--vector-only:         p50 ${v50} ms  p99 ${v99} ms"
awk -v s50="$s50" -v s99="$s99" -v v50="$v50" -v v99="$v99" 'BEGIN {
  printf "ratio hybrid / vector-only: p50 %.2f  p99 %.2f\n", (v50 > 0 ? s50 / v50 : 0), (v99 > 0 ? s99 / v99 : 0)
}'

loaded=$("$driver" "$project/.vexdig.db" "parse config file" "$runs" 2>/dev/null)
l50=$(echo "$loaded" | sed -n 's/^p50_us //p')
l99=$(echo "$loaded" | sed -n 's/^p99_us //p')
echo "in process, loaded:    p50 $(awk -v u="$l50" 'BEGIN {printf "%.2f", u / 1000}') ms  p99 $(awk -v u="$l99" 'BEGIN {printf "%.2f", u / 1000}') ms"
awk -v l50="$l50" -v l99="$l99" -v r50="$r50" -v r99="$r99" 'BEGIN {
  printf "ratio loaded search / rg: p50 %.3f  p99 %.3f\n", (r50 > 0 ? l50 / 1000 / r50 : 0), (r99 > 0 ? l99 / 1000 / r99 : 0)
}'
vectors=$("$driver" "$project/.vexdig.db" "parse config file" "$runs" --vector-only 2>/dev/null)
w50=$(echo "$vectors" | sed -n 's/^p50_us //p')
w99=$(echo "$vectors" | sed -n 's/^p99_us //p')
echo "in process, vector-only: p50 $(awk -v u="$w50" 'BEGIN {printf "%.2f", u / 1000}') ms  p99 $(awk -v u="$w99" 'BEGIN {printf "%.2f", u / 1000}') ms"
awk -v l50="$l50" -v l99="$l99" -v w50="$w50" -v w99="$w99" 'BEGIN {
  printf "ratio loaded hybrid / vector-only: p50 %.2f  p99 %.2f\n", (w50 > 0 ? l50 / w50 : 0), (w99 > 0 ? l99 / w99 : 0)
}'
