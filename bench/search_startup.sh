#!/usr/bin/env bash
# Start-up of a whole `vexdig search --json` process on a store of about 21,000 chunks,
# against its floor measured in the same run: a bare process that loads the same model and
# embeds one query (build/bench/search_startup_floor) plus the search itself in process, with
# the store and model loaded (build/bench/search_latency, p50). Runs the two processes
# alternately and prints the median of each and
#   ratio = search process / (floor process + in-process search)       (goal: <= 1.5)
#
#   bench/search_startup.sh [FILES] [FUNCTIONS_PER_FILE] [RUNS]   (defaults: 700, 30, 15)
# Needs build/vexdig/vexdig, build/bench/search_startup_floor, build/bench/search_latency and
# the fixture model cache (build/corvane/fixtures/model-cache, or CORVANE_CACHE_DIR).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-700}
functions=${2:-30}
runs=${3:-15}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
floor=${SEARCH_FLOOR:-$root_dir/build/bench/search_startup_floor}
driver=${SEARCH_LATENCY:-$root_dir/build/bench/search_latency}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
for program in "$vexdig" "$floor" "$driver"; do
  [ -x "$program" ] || { echo "search_startup: $program not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$vexdig" "$floor" "$driver" "$work" "$files" "$functions" "$runs" <<'PY'
import os, random, statistics, subprocess, sys, time

vexdig, floor, driver, work = sys.argv[1:5]
files, functions, runs = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
project = os.path.join(work, "project")
os.makedirs(os.path.join(project, "src"))
words = ("parse config file read write buffer cache index search query token stream socket server "
         "client request response error handle open close insert delete update merge sort filter map").split()
rng = random.Random(11)
for f in range(files):
    with open(os.path.join(project, "src", f"module_{f}.rs"), "w") as out:
        for n in range(functions):
            name = "_".join(rng.sample(words, 3))
            body = " ".join(rng.choice(words) for _ in range(8))
            out.write(f"fn {name}_{f}_{n}(input: &str) -> usize {{\n    // {body}\n    input.len()\n}}\n\n")

subprocess.run([vexdig, "-q", "index"], cwd=project, check=True, stdout=subprocess.DEVNULL)
chunks = subprocess.run([vexdig, "stats"], cwd=project, check=True, capture_output=True, text=True).stdout
chunks = next(line.split(":")[1].strip() for line in chunks.splitlines() if "Total chunks" in line)
query = "parse the config file"

def elapsed(command):
    start = time.perf_counter()
    subprocess.run(command, cwd=project, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

search_s, floor_s = [], []
for _ in range(runs):
    search_s.append(elapsed([vexdig, "search", query, "--json"]))
    floor_s.append(elapsed([floor, query]))
latency = subprocess.run([driver, os.path.join(project, ".vexdig.db"), query, str(runs * 4)],
                         check=True, capture_output=True, text=True).stdout
in_process_s = float(latency.split()[1]) / 1e6
search, bare = statistics.median(search_s), statistics.median(floor_s)
print(f"chunks: {chunks}")
print(f"search process: median {search * 1000:.0f} ms")
print(f"floor process: median {bare * 1000:.0f} ms; in-process search p50 {in_process_s * 1000:.1f} ms")
print(f"ratio: {search / (bare + in_process_s):.2f}")
PY
